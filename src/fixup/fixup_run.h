#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel {

class Console;

/// Where the run reads and writes, as Windows paths; the messages name them.
struct FixupPaths {
  std::string_view input;
  std::string_view output;
};

/// The files the program repairs: the export, and the copy the tax agency accepts.
inline constexpr FixupPaths kFixupPaths{R"(C:\VALTORIN\Mdb\Mod347.txt)",
                                        R"(C:\VALTORIN\Mdb\Mod347_ok.txt)"};

/// The program's whole job on the process console and the fixed paths. Returns 0 after a
/// complete run (after the end-of-run pause), -1 when a file cannot be opened, read or written;
/// a copy that could not be written whole is removed.
int run_fixup();

/// The same run on any console and files.
int run_fixup(Console& console, const FixupPaths& paths);

/// How the summary shows the line count: a space (a minus sign when negative), then the
/// decimal digits without leading zeros.
std::string count_form(std::int64_t count);

}  // namespace quibrel
