/*
 * Sends each line to a log file and to standard output together. The constructor finds a new log
 * name and writes a byte-order mark to it. line and raw pass bytes to the file and then to
 * to_window. to_window hands them to a pipe or file unchanged, but holds console text until a line
 * ends, then converts it to UTF-16 for WriteConsoleW.
 */
#include "bundle_log_win32.h"

namespace quibrel::bundle {

namespace fs = std::filesystem;

namespace {

HANDLE create_new(const fs::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Keeps writing after short writes, and stops at the first failed call, dropping what was not
// written.
void write_all(HANDLE handle, std::string_view bytes) {
  DWORD written = 0;
  while (!bytes.empty() && ::WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                                       &written, nullptr) != 0) {
    bytes.remove_prefix(written);
  }
}

}  // namespace

BundleLog::BundleLog(const fs::path& folder, const std::wstring& base) {
  window_ = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  window_is_console_ = ::GetConsoleMode(window_, &mode) != 0;
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  // The folder is tried first, then the temporary folder. An empty path is skipped, so a failed
  // temp_directory_path lookup is skipped too.
  for (const fs::path& place : {folder, temp}) {
    if (place.empty() || !open(place, base)) continue;
    in_temp_ = place != folder;
    write_all(file_, "\xEF\xBB\xBF");
    return;
  }
}

bool BundleLog::open(const fs::path& folder, const std::wstring& base) {
  constexpr int kNames = 100;
  // Tries BASE.log, then BASE-2.log up to BASE-100.log. CREATE_NEW never reuses an existing log;
  // any error but a taken name gives up on this folder.
  for (int n = 1; n <= kNames; ++n) {
    const std::wstring suffix = n == 1 ? L"" : L"-" + std::to_wstring(n);
    file_ = create_new(folder / (base + suffix + L".log"));
    if (file_ != INVALID_HANDLE_VALUE) {
      path_ = folder / (base + suffix + L".log");
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;  // another run took that name
  }
  return false;
}

BundleLog::~BundleLog() {
  // Ends a console line left unfinished, so text the console was holding is shown before exit.
  if (!pending_.empty()) to_window("\r\n");
  if (file_ != INVALID_HANDLE_VALUE) ::CloseHandle(file_);
}

void BundleLog::line(std::string_view text) {
  raw(std::string(text) + "\r\n");
}

void BundleLog::raw(std::string_view bytes) {
  if (file_ != INVALID_HANDLE_VALUE) write_all(file_, bytes);
  to_window(bytes);
}

void BundleLog::to_window(std::string_view bytes) {
  if (!window_is_console_) {
    write_all(window_, bytes);
    return;
  }
  pending_.append(bytes);
  // Only bytes up to the last LF are converted, so a UTF-8 sequence split between two calls is
  // never cut. With "ab\ncd" pending, "ab\n" is shown and "cd" waits.
  const std::size_t end = pending_.rfind('\n');
  if (end == std::string::npos) return;
  // Bytes that are not UTF-8 (another program's) show as U+FFFD rather than stop the run.
  const int size = static_cast<int>(end + 1);
  // Each UTF-8 byte yields at most one UTF-16 unit, so a buffer the size of the input is large
  // enough.
  std::wstring text(static_cast<std::size_t>(size), L'\0');
  text.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_UTF8, 0, pending_.data(), size, text.data(), size)));
  DWORD written = 0;
  ::WriteConsoleW(window_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  pending_.erase(0, end + 1);
}

}  // namespace quibrel::bundle
