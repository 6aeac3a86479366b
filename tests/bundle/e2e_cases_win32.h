#pragma once

#include <filesystem>

#include "bundle_log_win32.h"

namespace quibrel::bundle {

struct Counts {
  int passed = 0;
  int failed = 0;
};

/// Runs every end-to-end case of HERE\e2e-cases with HERE\quibrel.exe in C:\VALTORIN\Mdb, which
/// it empties before each case and removes at the end (the caller has checked that it may):
/// one line per case ("ok   NAME", or "FAIL NAME" and its faults) to LOG. A failing case's
/// evidence goes to a folder named after it in EVIDENCE; SCRATCH holds the console of a run.
Counts run_cases(const std::filesystem::path& here, const std::filesystem::path& scratch,
                 const std::filesystem::path& evidence, BundleLog& log);

}  // namespace quibrel::bundle
