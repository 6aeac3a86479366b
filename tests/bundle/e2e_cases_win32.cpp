// The end-to-end cases of the Windows test bundle, on Windows itself: quibrel.exe beside the
// runner runs once per case of the folder e2e-cases beside it (written at build time from the
// one table of cases, tests/e2e/bundle_cases.py), in C:\VALTORIN\Mdb, and its console bytes,
// exit code and files are compared with the reference model's. A failing case keeps its
// evidence in a folder of its own, outside C:\VALTORIN, which the next case would empty.
#include "e2e_cases_win32.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "bundle_process_win32.h"
#include "support/utf8_path.h"

namespace quibrel::bundle {

namespace {

namespace fs = std::filesystem;

const fs::path kMdb = "C:\\VALTORIN\\Mdb";
constexpr DWORD kRunLimitMs = 300'000;  // a guard against a hanging run, not a speed check

/// One case as bundle_cases.py wrote it.
struct Case {
  std::string name;
  bool folder = true;
  std::string input_kind, output_kind, after_kind;
  std::vector<std::pair<std::string, std::string>> holds;  // file name, mode
  std::size_t held_run = 0;  // the opening's bytes, for a run held while a second one starts
  std::vector<std::string> args;
  DWORD exit_code = 0;
  std::string input, output, after, console;  // the bytes of the files named so
  std::string second_console;                 // what the second run must print
};

bool read_file(const fs::path& path, std::string& bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return true;
}

bool write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(file.flush());
}

/// Applies one line of case.txt; false for a line it does not know.
bool apply_fact(Case& c, const std::string& key, const std::string& value) {
  if (key == "folder") {
    c.folder = value == "yes";
  } else if (key == "input") {
    c.input_kind = value;
  } else if (key == "output") {
    c.output_kind = value;
  } else if (key == "after") {
    c.after_kind = value;
  } else if (key == "exit") {
    c.exit_code = static_cast<DWORD>(std::stoul(value));
  } else if (key == "held-run") {
    c.held_run = std::stoul(value);
  } else if (key == "arg") {
    c.args.push_back(value);
  } else if (key == "hold") {
    const std::size_t space = value.find(' ');
    c.holds.emplace_back(value.substr(0, space), value.substr(space + 1));
  } else {
    return false;
  }
  return true;
}

/// The case in the folder `dir`; false when its description cannot be read.
bool load_case(const fs::path& dir, Case& c) {
  std::string text;
  if (!read_file(dir / "case.txt", text) || !read_file(dir / "console.txt", c.console)) {
    return false;
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos || !apply_fact(c, line.substr(0, space), line.substr(space + 1)))
      return false;
  }
  return (c.input_kind != "file" || read_file(dir / "Mod347.txt", c.input)) &&
         (c.output_kind != "file" || read_file(dir / "Mod347_ok.txt", c.output)) &&
         (c.after_kind != "file" || read_file(dir / "after.txt", c.after)) &&
         (c.held_run == 0 || read_file(dir / "second-console.txt", c.second_console));
}

/// Another program at the run's files (file_holder.exe beside us): `hold PATH MODE` keeps the
/// file open until its standard input ends; other commands do one step and end.
class Holder {
 public:
  /// Starts the holder with ARGUMENTS and waits for its answer to the first step.
  Holder(const fs::path& holder_exe, const std::wstring& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, nul = open_nul();
    if (::CreatePipe(&child_in, &to_holder_, &inherit, 0) == 0 ||
        ::CreatePipe(&from_holder_, &child_out, &inherit, 0) == 0) {
      return;
    }
    ::SetHandleInformation(to_holder_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_holder_, HANDLE_FLAG_INHERIT, 0);
    process_ = start(quoted(holder_exe.wstring()) + L" " + arguments, child_in, child_out, nul);
    ::CloseHandle(child_in);
    ::CloseHandle(child_out);
    ::CloseHandle(nul);
    char byte = 0;
    DWORD got = 0;
    while (process_ != nullptr && ::ReadFile(from_holder_, &byte, 1, &got, nullptr) != 0 &&
           got == 1 && byte != '\n') {
      if (byte != '\r') answer_ += byte;
    }
  }
  /// Lets go of the file: the holder's input ends and it closes the file and ends.
  ~Holder() {
    if (to_holder_ != nullptr) ::CloseHandle(to_holder_);
    if (process_ != nullptr) {
      ::WaitForSingleObject(process_, kRunLimitMs);
      ::CloseHandle(process_);
    }
    if (from_holder_ != nullptr) ::CloseHandle(from_holder_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  /// "ok" once the holder has done its step (for `hold`: has the file open), else what it
  /// said instead ("error N").
  const std::string& answer() const { return answer_; }

 private:
  HANDLE process_ = nullptr, to_holder_ = nullptr, from_holder_ = nullptr;
  std::string answer_;
};

/// What stands at PATH: "absent", "directory", or "file" with its bytes.
std::string describe(const fs::path& path, std::string& bytes) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(path, error))) return "absent";
  if (fs::is_directory(path, error)) return "directory";
  read_file(path, bytes);
  return "file";
}

/// BYTES from AT to AT + COUNT as printable text: CR, LF and other bytes outside ASCII's
/// printable range escaped, so that a line end or an accent shows as what it is.
std::string shown(const std::string& bytes, std::size_t at, std::size_t count) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = at; i < bytes.size() && i < at + count; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == '\r') {
      out += "\\r";
    } else if (byte == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte >= 0x7f || byte == '"' || byte == '\\') {
      out.append("\\x").append(1, kHex[byte >> 4]).append(1, kHex[byte & 15]);
    } else {
      out += static_cast<char>(byte);
    }
  }
  return out;
}

/// Where GOT first differs from WANT: the sizes, the byte and its line, and the bytes around it
/// in both.
std::string first_difference(const std::string& got, const std::string& want) {
  constexpr std::size_t kAround = 16;
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  const std::size_t line =
      1 + static_cast<std::size_t>(
              std::count(want.begin(), want.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
  const std::size_t from = at < kAround ? 0 : at - kAround;
  return std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size()) +
         "; first difference at byte " + std::to_string(at) + " (line " + std::to_string(line) +
         "); from byte " + std::to_string(from) + ": \"" + shown(got, from, 2 * kAround) +
         "\", expected \"" + shown(want, from, 2 * kAround) + "\"";
}

/// Lays out C:\VALTORIN\Mdb as the case has it before the run; a fault when it cannot.
std::string place_files(const Case& c) {
  if (!c.folder) return "";
  const fs::path input = kMdb / "Mod347.txt", output = kMdb / "Mod347_ok.txt";
  std::error_code error;
  fs::create_directories(kMdb, error);
  bool placed = !error;
  if (c.input_kind == "file") placed = placed && write_file(input, c.input);
  if (c.input_kind == "directory") placed = placed && fs::create_directory(input, error);
  if (c.output_kind == "file") placed = placed && write_file(output, c.output);
  if (c.output_kind == "directory") placed = placed && fs::create_directory(output, error);
  if (c.output_kind == "hard-link-to-input") {
    placed = placed && ::CreateHardLinkW(output.c_str(), input.c_str(), nullptr) != 0;
  }
  return placed ? "" : "cannot lay out the files (error " + std::to_string(::GetLastError()) + ")";
}

/// Runs quibrel.exe with the case's arguments, its console output to CONSOLE_FILE and no
/// console input. The exit code, or a fault.
std::string run_quibrel(const fs::path& exe, const Case& c, const fs::path& console_file,
                        DWORD& exit_code) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE output = ::CreateFileW(console_file.c_str(), GENERIC_WRITE, 0, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE nul = open_nul();
  std::wstring command = quoted(exe.wstring());
  for (const std::string& arg : c.args) command.append(L" ").append(quoted(wide_of_utf8(arg)));
  const HANDLE process = start(command, nul, output, nul);
  const DWORD start_error = ::GetLastError();
  ::CloseHandle(output);
  ::CloseHandle(nul);
  if (process == nullptr)
    return "cannot start quibrel.exe (error " + std::to_string(start_error) + ")";
  std::string fault;
  if (::WaitForSingleObject(process, kRunLimitMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    fault = "no end after " + std::to_string(kRunLimitMs / 1000) + " s";
  }
  ::GetExitCodeProcess(process, &exit_code);
  ::CloseHandle(process);
  return fault;
}

/// A run of quibrel held once it has opened both of its files. Its standard output is a pipe
/// that nobody reads, filled beforehand so that the opening lines fill it exactly: the run's
/// next message comes only once both files are open (and the output emptied), and it cannot be
/// written. The run waits in that write, owning both files, with nothing written to the output
/// yet. The pipe shows the wait: the bytes waiting in it (PeekNamedPipe) exceed what it holds
/// only while a write is pending. `finish` reads the pipe, and the run goes on to its end.
class HeldRun {
 public:
  /// Starts quibrel.exe; OPENING is the number of bytes of its opening lines.
  HeldRun(const fs::path& exe, std::size_t opening) {
    const std::wstring name =
        L"\\\\.\\pipe\\quibrel-e2e-held-run-" + std::to_wstring(::GetCurrentProcessId());
    reader_ = ::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                                 kPipeSize, 0, nullptr);
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE writer =
        ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, 0, nullptr);
    if (::GetNamedPipeInfo(reader_, nullptr, nullptr, &room_, nullptr) != 0 && room_ > opening) {
      filler_ = room_ - opening;
      const std::string filler(filler_, '-');
      DWORD written = 0;
      const HANDLE nul = open_nul();
      if (::WriteFile(writer, filler.data(), static_cast<DWORD>(filler_), &written, nullptr) != 0 &&
          written == filler_) {
        process_ = start(quoted(exe.wstring()), nul, writer, nul);
      }
      ::CloseHandle(nul);
    }
    if (writer != INVALID_HANDLE_VALUE) ::CloseHandle(writer);
  }
  ~HeldRun() {
    if (process_ != nullptr) {
      if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
      ::CloseHandle(process_);
    }
    if (reader_ != INVALID_HANDLE_VALUE) ::CloseHandle(reader_);
  }
  HeldRun(const HeldRun&) = delete;
  HeldRun& operator=(const HeldRun&) = delete;

  /// Waits for the run to be held, looking at the pipe between short waits for the run's end;
  /// a fault when it could not start or ended first, or at the guard.
  std::string wait_until_held() {
    if (process_ == nullptr)
      return "cannot start the run to hold (error " + std::to_string(::GetLastError()) + ")";
    for (DWORD waited = 0; waited < kRunLimitMs; waited += kLookMs) {
      DWORD waiting = 0;
      if (::PeekNamedPipe(reader_, nullptr, 0, nullptr, &waiting, nullptr) != 0 &&
          waiting > room_) {
        return "";
      }
      if (::WaitForSingleObject(process_, kLookMs) == WAIT_OBJECT_0) {
        return "the run ended before it was held";
      }
    }
    return "the run was not held after " + std::to_string(kRunLimitMs / 1000) + " s";
  }

  /// Reads the pipe to its end: the run goes on. Its exit code and what it printed.
  void finish(DWORD& exit_code, std::string& console) {
    char buffer[65536];
    DWORD got = 0;
    std::string all;
    while (::ReadFile(reader_, buffer, sizeof buffer, &got, nullptr) != 0) all.append(buffer, got);
    ::WaitForSingleObject(process_, kRunLimitMs);
    ::GetExitCodeProcess(process_, &exit_code);
    console = all.substr(std::min(filler_, all.size()));
  }

 private:
  static constexpr DWORD kPipeSize = 4096;
  static constexpr DWORD kLookMs = 10;  // between looks at the pipe; the wait is for the state
  HANDLE reader_ = INVALID_HANDLE_VALUE;
  HANDLE process_ = nullptr;
  DWORD room_ = 0;  // what the pipe holds without a pending write
  std::size_t filler_ = 0;
};

/// What stands in the folder after the run, against what the case expects.
void check_folder(const Case& c, std::vector<std::string>& faults) {
  std::error_code error;
  if (!c.folder) {
    if (fs::exists(kMdb, error)) faults.push_back("the Mdb folder was created");
    return;
  }
  std::string got;
  const std::string kind = describe(kMdb / "Mod347_ok.txt", got);
  if (kind != c.after_kind) {
    faults.push_back("Mod347_ok.txt is " + kind + ", expected " + c.after_kind);
  } else if (kind == "file" && got != c.after) {
    faults.push_back("Mod347_ok.txt: " + first_difference(got, c.after));
  }
  std::string input;
  if (c.input_kind == "file" &&
      (describe(kMdb / "Mod347.txt", input) != "file" || input != c.input)) {
    faults.push_back("Mod347.txt changed");
  }
  std::size_t expected_names = (c.input_kind != "absent") + (c.after_kind != "absent");
  std::size_t names = 0;
  for (auto it = fs::directory_iterator(kMdb, error); !error && it != fs::directory_iterator();
       it.increment(error)) {
    ++names;
  }
  if (names != expected_names) {
    faults.push_back("the folder holds " + std::to_string(names) + " entries, expected " +
                     std::to_string(expected_names));
  }
}

/// A fault unless GOT is WANT.
template <typename Value>
void expect(const Value& got, const Value& want, const std::string& what,
            std::vector<std::string>& faults) {
  if (got == want) return;
  if constexpr (std::is_same_v<Value, std::string>) {
    faults.push_back(what + ": " +
                     (got.size() < 40 && want.size() < 40
                          ? "\"" + got + "\", expected \"" + want + "\""
                          : first_difference(got, want)));
  } else {
    faults.push_back(what + ": " + std::to_string(got) + ", expected " + std::to_string(want));
  }
}

/// A case whose run is held with both files open while other programs try them and a second
/// run starts (files laid out already).
std::vector<std::string> run_held_case(const fs::path& here, const Case& c, const fs::path& scratch,
                                       std::string& console) {
  const fs::path holder = here / "file_holder.exe";
  const std::wstring input = quoted((kMdb / "Mod347.txt").wstring());
  const std::wstring output = quoted((kMdb / "Mod347_ok.txt").wstring());
  HeldRun first(here / "quibrel.exe", c.held_run);
  if (std::string fault = first.wait_until_held(); !fault.empty()) return {fault};
  std::vector<std::string> faults;
  const std::string refused = "error " + std::to_string(ERROR_SHARING_VIOLATION);
  expect(Holder(holder, L"rewrite " + input).answer(), refused, "a rewrite of the input", faults);
  expect(Holder(holder, L"open " + output + L" write").answer(), refused,
         "another writer of the output", faults);
  DWORD exit_code = 0;
  if (std::string fault = run_quibrel(here / "quibrel.exe", c, scratch / "console", exit_code);
      !fault.empty()) {
    faults.push_back("the second run: " + fault);
  }
  read_file(scratch / "console", console);
  expect(exit_code, DWORD{0xFFFFFFFF}, "the second run's exit code", faults);
  expect(console, c.second_console, "the second run's console", faults);
  std::string held_output;
  describe(kMdb / "Mod347_ok.txt", held_output);
  expect(held_output, std::string(), "the held run's output while held", faults);
  expect(Holder(holder, L"open " + input + L" read").answer(), std::string("ok"),
         "a viewer of the input", faults);
  // The run may have to delete its copy through its own handle: only a viewer that shares
  // deletion reads the output meanwhile.
  expect(Holder(holder, L"open " + output + L" read").answer(), refused,
         "a viewer of the output that does not share its deletion", faults);
  expect(Holder(holder, L"open " + output + L" read-any").answer(), std::string("ok"),
         "a viewer of the output", faults);
  first.finish(exit_code, console);
  expect(exit_code, c.exit_code, "the held run's exit code", faults);
  expect(console, c.console, "the held run's console", faults);
  check_folder(c, faults);
  return faults;
}

/// Runs one case from a fresh C:\VALTORIN\Mdb; its faults, none when it passed. CONSOLE gets
/// what the run printed.
std::vector<std::string> run_case(const fs::path& here, const Case& c, const fs::path& scratch,
                                  std::string& console) {
  std::vector<std::string> faults;
  std::error_code error;
  fs::remove_all(kMdb, error);
  if (std::string fault = place_files(c); !fault.empty()) return {fault};
  if (c.held_run != 0) return run_held_case(here, c, scratch, console);
  DWORD exit_code = 0;
  std::string fault;
  {
    std::vector<std::unique_ptr<Holder>> holders;
    for (const auto& [name, mode] : c.holds) {
      holders.push_back(std::make_unique<Holder>(
          here / "file_holder.exe",
          L"hold " + quoted((kMdb / name).wstring()) + L" " + wide_of_utf8(mode)));
      if (holders.back()->answer() != "ok") {
        faults.push_back("the holder's open of " + name + " for " + mode + ": " +
                         holders.back()->answer());
      }
    }
    if (faults.empty())
      fault = run_quibrel(here / "quibrel.exe", c, scratch / "console", exit_code);
  }
  if (!faults.empty()) return faults;
  if (!fault.empty()) return {fault};
  if (exit_code != c.exit_code) {
    faults.push_back("exit code " + std::to_string(exit_code) + ", expected " +
                     std::to_string(c.exit_code));
  }
  read_file(scratch / "console", console);
  if (console != c.console) faults.push_back("console: " + first_difference(console, c.console));
  check_folder(c, faults);
  return faults;
}

/// The names of the cases, in order.
std::vector<std::string> case_names(const fs::path& cases) {
  std::string text;
  std::vector<std::string> names;
  if (!read_file(cases / "cases.txt", text)) return names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

/// Keeps what a failing case leaves for a report in FOLDER: the input it was given, the output
/// and console text expected, what stood and was printed instead, and its faults. Called before
/// the next case empties C:\VALTORIN\Mdb.
void keep_evidence(const Case& c, const std::string& console,
                   const std::vector<std::string>& faults, const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (c.input_kind == "file") write_file(folder / "Mod347.txt", c.input);
  if (c.after_kind == "file") write_file(folder / "expected-Mod347_ok.txt", c.after);
  fs::copy_file(kMdb / "Mod347_ok.txt", folder / "Mod347_ok.txt", error);
  write_file(folder / "expected-console.txt", c.console);
  write_file(folder / "console.txt", console);
  std::string text;
  for (const std::string& fault : faults) text += fault + "\r\n";
  write_file(folder / "faults.txt", text);
}

}  // namespace

Counts run_cases(const fs::path& here, const fs::path& scratch, const fs::path& evidence,
                 BundleLog& log) {
  Counts counts;
  const std::vector<std::string> names = case_names(here / "e2e-cases");
  if (names.empty()) {
    log.line("FAIL no end-to-end cases in " + utf8_of(here / "e2e-cases"));
    counts.failed = 1;
  }
  for (const std::string& name : names) {
    Case c;
    c.name = name;
    std::string console;
    std::vector<std::string> faults = {"cannot read the case"};
    if (load_case(here / "e2e-cases" / name, c)) faults = run_case(here, c, scratch, console);
    log.line((faults.empty() ? "ok   " : "FAIL ") + name);
    for (const std::string& fault : faults) log.line("       " + fault);
    if (!faults.empty()) {
      keep_evidence(c, console, faults, evidence / name);
      log.line("       evidence kept in " + utf8_of(evidence / name));
    }
    (faults.empty() ? counts.passed : counts.failed) += 1;
  }
  std::error_code error;
  fs::remove_all(kMdb, error);
  return counts;
}

}  // namespace quibrel::bundle
