#pragma once

// A test's paths stay std::filesystem::path; where one must travel as bytes (the program's own
// channel takes UTF-8 on every system) or reach a Windows call, it goes through here. Never
// through path::string() into an ANSI (A) call: that reads the bytes in the ANSI code page, and
// a folder such as C:\Users\José García\... or a TEMP with an accent is then a name no file has.
#include <filesystem>
#include <string>
#include <string_view>

namespace quibrel {

/// The path as UTF-8 bytes, the form the program's channel takes.
inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string bytes = path.u8string();
  return {bytes.begin(), bytes.end()};
}

/// The path whose UTF-8 bytes these are. On Windows its c_str() is what a wide (W) call takes.
inline std::filesystem::path path_of_utf8(std::string_view bytes) {
  return std::filesystem::path(std::u8string(bytes.begin(), bytes.end()));
}

/// UTF-8 text (a command line, a message) as the UTF-16 that Windows' wide calls take.
inline std::wstring wide_of_utf8(std::string_view bytes) {
  return path_of_utf8(bytes).wstring();
}

}  // namespace quibrel
