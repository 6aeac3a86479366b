// The Windows test bundle's run, started by run-tests.cmd: every unit test program beside it,
// then the end-to-end cases (e2e_cases_win32.cpp), everything printed both in the window and in
// a log file, so that a tester can send what failed.
//
//   e2e_runner [--disposable-machine] [--pause-at-end]
//
// It starts with the bundle's version and commit and the Windows version, and ends with where
// the log lies, one line that counts programs and cases apart, and the plain
// "N passed, M failed" alone on the last line. Exit code 0 when nothing failed, else 1.
// C:\VALTORIN may hold a real user's data: when it exists before the start the end-to-end cases
// refuse to run (a failure), unless told that the machine is disposable; a C:\VALTORIN that they
// created they remove at the end. --pause-at-end (run-tests.cmd started by a double click) waits
// for a key before the window closes, when there is a console to wait in.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundle_log_win32.h"
#include "bundle_process_win32.h"
#include "e2e_cases_win32.h"
#include "support/utf8_path.h"

namespace quibrel::bundle {
namespace {

namespace fs = std::filesystem;

const fs::path kValtorin = "C:\\VALTORIN";

/// The local time as YYYYMMDD-HHMMSS, for the names of the log and the evidence.
std::wstring timestamp() {
  SYSTEMTIME now{};
  ::GetLocalTime(&now);
  wchar_t text[32];
  std::swprintf(text, 32, L"%04u%02u%02u-%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  return text;
}

/// The system's own version (RtlGetVersion: GetVersionEx answers what the manifest allows), and
/// Wine's when it runs under Wine.
std::string windows_version() {
  using RtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOW*);
  using WineGetVersion = const char*(CDECL*)();
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  const auto get_version = reinterpret_cast<RtlGetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
  if (get_version == nullptr || get_version(&info) != 0) return "Windows (version unknown)";
  SYSTEM_INFO system{};
  ::GetNativeSystemInfo(&system);
  std::string text =
      "Windows " + std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) +
      "." + std::to_string(info.dwBuildNumber) +
      (system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? ", 64-bit" : ", 32-bit");
  const auto wine = reinterpret_cast<WineGetVersion>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "wine_get_version")));
  if (wine != nullptr) text += std::string(" (Wine ") + wine() + ")";
  return text;
}

/// The first line of bundle-version.txt: the bundle's version, platform and commit.
std::string bundle_version(const fs::path& here) {
  std::ifstream file(here / "bundle-version.txt", std::ios::binary);
  std::string line;
  std::getline(file, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.empty() ? "(bundle-version.txt missing)" : line;
}

void print_banner(BundleLog& log, const fs::path& here) {
  std::error_code error;
  fs::path temp = fs::temp_directory_path(error);
  if (!temp.has_filename()) temp = temp.parent_path();  // GetTempPath ends in a backslash
  log.line("quibrel test bundle " + bundle_version(here));
  log.line(windows_version() + ", " + std::to_string(8 * sizeof(void*)) + "-bit test programs");
  log.line("folder " + utf8_of(here) + ", temporary folder " + utf8_of(temp));
}

/// The unit test programs beside us (NAME_tests.exe), in name order.
std::vector<fs::path> unit_programs(const fs::path& here) {
  std::vector<fs::path> programs;
  std::error_code error;
  for (auto it = fs::directory_iterator(here, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    const std::wstring name = it->path().filename().wstring();
    if (name.size() > 10 && name.ends_with(L"_tests.exe")) programs.push_back(it->path());
  }
  std::sort(programs.begin(), programs.end());
  return programs;
}

/// Runs PROGRAM with its output and errors passed on to LOG as they come; its exit code, or a
/// fault.
std::string run_program(const fs::path& program, BundleLog& log, DWORD& exit_code) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (::CreatePipe(&reader, &writer, &inherit, 0) == 0)
    return "cannot make a pipe (error " + std::to_string(::GetLastError()) + ")";
  ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  const HANDLE nul = open_nul();
  const HANDLE process = start(quoted(program.wstring()), nul, writer, writer);
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(writer);
  ::CloseHandle(nul);
  char buffer[4096];
  DWORD got = 0;
  while (process != nullptr && ::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) != 0)
    log.raw(std::string_view(buffer, got));
  ::CloseHandle(reader);
  if (process == nullptr) return "cannot start it (error " + std::to_string(start_error) + ")";
  exit_code = wait_for_exit(process);
  return "";
}

Counts run_unit_programs(const fs::path& here, BundleLog& log) {
  Counts counts;
  for (const fs::path& program : unit_programs(here)) {
    const std::string name = utf8_of(program.filename());
    log.line("==== " + name);
    DWORD exit_code = 0;
    std::string fault = run_program(program, log, exit_code);
    if (fault.empty() && exit_code != 0) fault = "exit code " + std::to_string(exit_code);
    log.line(fault.empty() ? "ok   " + name : "FAIL " + name + ": " + fault);
    (fault.empty() ? counts.passed : counts.failed) += 1;
  }
  return counts;
}

/// The end-to-end cases, or their refusal (one failure) where C:\VALTORIN stood already.
Counts run_end_to_end(const fs::path& here, const fs::path& evidence, bool disposable,
                      BundleLog& log) {
  log.line("==== end-to-end cases (quibrel.exe in C:\\VALTORIN\\Mdb)");
  std::error_code error;
  const bool existed = fs::exists(kValtorin, error);
  if (existed && !disposable) {
    log.line(
        "FAIL C:\\VALTORIN exists on this machine and may hold real data: the end-to-end cases");
    log.line(
        "       create and delete files in C:\\VALTORIN\\Mdb, so they did not run. Run them on a");
    log.line("       machine whose data may be lost (a virtual machine, a test runner) with");
    log.line("       run-tests.cmd --disposable-machine");
    return Counts{0, 1};
  }
  const fs::path scratch =
      fs::temp_directory_path(error) / ("quibrel-e2e-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(scratch, error);
  const Counts counts = run_cases(here, scratch, evidence, log);
  fs::remove_all(scratch, error);
  if (!existed) fs::remove_all(kValtorin, error);
  return counts;
}

/// Waits for a key, when both the input and the output are a console (a double click); from a
/// pipe, a file or NUL (continuous integration) it returns at once.
void pause_at_end() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode) == 0 || ::GetConsoleMode(output, &mode) == 0) return;
  const wchar_t prompt[] = L"Pulse una tecla para cerrar esta ventana.\r\n";
  DWORD count = 0;
  ::WriteConsoleW(output, prompt, static_cast<DWORD>(std::size(prompt) - 1), &count, nullptr);
  ::FlushConsoleInputBuffer(input);
  INPUT_RECORD record{};
  while (::ReadConsoleInputW(input, &record, 1, &count) != 0) {
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) return;
  }
}

int run(bool disposable, bool pause) {
  const fs::path here = own_folder();
  const std::wstring base = L"quibrel-tests-" + timestamp();
  BundleLog log(here, base);
  print_banner(log, here);
  std::error_code error;
  // Beside the log, under its name: one report's files sort together.
  const fs::path evidence =
      log.path().empty() ? fs::temp_directory_path(error) / (base + L"-failures")
                         : log.path().parent_path() / (log.path().stem().wstring() + L"-failures");
  Counts programs = run_unit_programs(here, log);
  if (programs.passed + programs.failed == 0) {
    log.line("FAIL no unit test programs (*_tests.exe) in " + utf8_of(here));
    programs.failed = 1;
  }
  const Counts cases = run_end_to_end(here, evidence, disposable, log);
  const int failed = programs.failed + cases.failed;
  if (log.path().empty()) {
    log.line("no log written: neither this folder nor the temporary folder can be written");
  } else {
    log.line(std::string(log.in_temp() ? "log in the temporary folder (this folder cannot be "
                                         "written): "
                                       : "log beside the bundle: ") +
             utf8_of(log.path()));
  }
  if (fs::exists(evidence, error)) log.line("evidence of the failed cases in " + utf8_of(evidence));
  log.line("test programs: " + std::to_string(programs.passed) + " passed, " +
           std::to_string(programs.failed) + " failed; end-to-end cases: " +
           std::to_string(cases.passed) + " passed, " + std::to_string(cases.failed) + " failed");
  log.line(std::to_string(programs.passed + cases.passed) + " passed, " + std::to_string(failed) +
           " failed");
  if (pause) pause_at_end();
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace quibrel::bundle

int main(int argc, char** argv) {
  bool disposable = false, pause = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--disposable-machine") disposable = true;
    if (arg == "--pause-at-end") pause = true;
  }
  return quibrel::bundle::run(disposable, pause);
}
