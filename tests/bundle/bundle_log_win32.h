#pragma once

// What the test bundle's run prints, in the window and in a log file at once: cmd has no tee,
// and a long failing run overflows the window's scrollback. Text is UTF-8 throughout: a
// console shows it through the wide calls, a pipe or a file gets the bytes, and the log starts
// with a byte-order mark so that Notepad reads its accents right.
#include <windows.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace quibrel::bundle {

class BundleLog {
 public:
  /// Opens a new log BASE.log in FOLDER (BASE-2.log... when a run in the same second took that
  /// name), else in the temporary folder; without either the run goes on with the window alone.
  BundleLog(const std::filesystem::path& folder, const std::wstring& base);
  ~BundleLog();
  BundleLog(const BundleLog&) = delete;
  BundleLog& operator=(const BundleLog&) = delete;

  /// One line, CR LF added.
  void line(std::string_view text);
  /// Bytes another program printed, passed on as they came.
  void raw(std::string_view bytes);

  /// The log's path; empty when none could be written.
  const std::filesystem::path& path() const { return path_; }
  /// Whether the log lies in the temporary folder rather than beside the bundle.
  bool in_temp() const { return in_temp_; }

 private:
  bool open(const std::filesystem::path& folder, const std::wstring& base);
  void to_window(std::string_view bytes);

  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE window_ = INVALID_HANDLE_VALUE;
  bool window_is_console_ = false;
  std::string pending_;  // a console line not yet ended: UTF-8 is converted whole lines at once
  std::filesystem::path path_;
  bool in_temp_ = false;
};

}  // namespace quibrel::bundle
