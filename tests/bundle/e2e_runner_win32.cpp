// The end-to-end cases of the Windows test bundle, on Windows itself: quibrel.exe beside this
// program runs once per case of the folder e2e-cases beside it (written at build time from the
// one table of cases, tests/e2e/bundle_cases.py), in C:\VALTORIN\Mdb, and its console bytes,
// exit code and files are compared with the reference model's.
//
//   e2e_runner [--disposable-machine] [--counts FILE]
//
// C:\VALTORIN may hold a real user's data: when it exists before the start the runner refuses,
// unless told that the machine is disposable; a C:\VALTORIN that it created it removes at the
// end. Prints one line per case ("ok   NAME", or "FAIL NAME" and its faults), then the totals;
// with --counts it also writes "PASSED FAILED" to FILE for run-tests.cmd. Exit code 0 when
// every case passed.
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

const fs::path kValtorin = "C:\\VALTORIN";
const fs::path kMdb = "C:\\VALTORIN\\Mdb";
constexpr DWORD kRunLimitMs = 300'000;  // a guard against a hanging run, not a speed check

/// One case as bundle_cases.py wrote it.
struct Case {
  std::string name;
  bool folder = true;
  std::string input_kind, output_kind, after_kind;
  std::vector<std::pair<std::string, std::string>> holds;  // file name, mode
  std::vector<std::string> args;
  DWORD exit_code = 0;
  std::string input, output, after, console;  // the bytes of the files named so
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
         (c.after_kind != "file" || read_file(dir / "after.txt", c.after));
}

/// ARG quoted for a Windows command line, as CommandLineToArgvW splits it back.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  return out + "\"";
}

/// An inheritable handle on NUL, for a child's standard input and error.
HANDLE open_nul() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

/// Starts COMMAND with the given standard handles; the process handle, or null.
HANDLE start(std::string command, HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

/// The program that holds a file open while the run starts (file_holder.exe beside us): it
/// keeps the file until its standard input ends.
class Holder {
 public:
  /// Starts the holder of PATH in MODE and waits for its answer to the open.
  Holder(const fs::path& holder_exe, const fs::path& path, const std::string& mode) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE child_in = nullptr, child_out = nullptr, nul = open_nul();
    if (::CreatePipe(&child_in, &to_holder_, &inherit, 0) == 0 ||
        ::CreatePipe(&from_holder_, &child_out, &inherit, 0) == 0) {
      return;
    }
    ::SetHandleInformation(to_holder_, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(from_holder_, HANDLE_FLAG_INHERIT, 0);
    process_ = start(quoted(holder_exe.string()) + " hold " + quoted(path.string()) + " " + mode,
                     child_in, child_out, nul);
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

  /// "ok" once the holder has the file open, else what it said instead.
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

std::string first_difference(const std::string& got, const std::string& want) {
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size()) +
         "; first difference at byte " + std::to_string(at);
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
    placed =
        placed && ::CreateHardLinkA(output.string().c_str(), input.string().c_str(), nullptr) != 0;
  }
  return placed ? "" : "cannot lay out the files (error " + std::to_string(::GetLastError()) + ")";
}

/// Runs quibrel.exe with the case's arguments, its console output to CONSOLE_FILE and no
/// console input. The exit code, or a fault.
std::string run_quibrel(const fs::path& exe, const Case& c, const fs::path& console_file,
                        DWORD& exit_code) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  const HANDLE output = ::CreateFileA(console_file.string().c_str(), GENERIC_WRITE, 0, &inherit,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const HANDLE nul = open_nul();
  std::string command = quoted(exe.string());
  for (const std::string& arg : c.args) command.append(" ").append(quoted(arg));
  const HANDLE process = start(command, nul, output, nul);
  ::CloseHandle(output);
  ::CloseHandle(nul);
  if (process == nullptr)
    return "cannot start quibrel.exe (error " + std::to_string(::GetLastError()) + ")";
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

/// Runs one case from a fresh C:\VALTORIN\Mdb; its faults, none when it passed.
std::vector<std::string> run_case(const fs::path& here, const Case& c, const fs::path& scratch) {
  std::vector<std::string> faults;
  std::error_code error;
  fs::remove_all(kMdb, error);
  if (std::string fault = place_files(c); !fault.empty()) return {fault};
  std::vector<std::string> answers;
  DWORD exit_code = 0;
  std::string fault;
  {
    std::vector<std::unique_ptr<Holder>> holders;
    for (const auto& [name, mode] : c.holds) {
      holders.push_back(std::make_unique<Holder>(here / "file_holder.exe", kMdb / name, mode));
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
  std::string console;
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

/// Runs every case; the number that failed goes to FAILED. Returns the number that passed.
int run_all(const fs::path& here, const fs::path& scratch, int& failed) {
  int passed = 0;
  failed = 0;
  const std::vector<std::string> names = case_names(here / "e2e-cases");
  if (names.empty()) {
    std::printf("FAIL no end-to-end cases in %s\n", (here / "e2e-cases").string().c_str());
    failed = 1;
  }
  for (const std::string& name : names) {
    Case c;
    c.name = name;
    std::vector<std::string> faults = {"cannot read the case"};
    if (load_case(here / "e2e-cases" / name, c)) faults = run_case(here, c, scratch);
    std::printf("%s %s\n", faults.empty() ? "ok  " : "FAIL", name.c_str());
    for (const std::string& fault : faults) std::printf("       %s\n", fault.c_str());
    std::fflush(stdout);
    (faults.empty() ? passed : failed) += 1;
  }
  std::error_code error;
  fs::remove_all(kMdb, error);
  return passed;
}

/// The folder of this program, where quibrel.exe and the cases lie.
fs::path own_folder() {
  char path[MAX_PATH];
  const DWORD size = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return fs::path(std::string(path, size)).parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  bool disposable = false;
  std::string counts;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--disposable-machine") disposable = true;
    if (arg == "--counts" && i + 1 < argc) counts = argv[++i];
  }
  std::error_code error;
  const bool existed = fs::exists(kValtorin, error);
  if (existed && !disposable) {
    std::printf(
        "C:\\VALTORIN exists on this machine and may hold real data: the end-to-end cases\n"
        "create and delete files in C:\\VALTORIN\\Mdb, so they did not run. Run them on a\n"
        "machine whose data may be lost (a virtual machine, a test runner) with\n"
        "run-tests.cmd --disposable-machine\n");
    return 2;
  }
  const fs::path scratch =
      fs::temp_directory_path(error) / ("quibrel-e2e-" + std::to_string(::GetCurrentProcessId()));
  fs::create_directories(scratch, error);
  int failed = 0;
  const int passed = run_all(own_folder(), scratch, failed);
  fs::remove_all(scratch, error);
  if (!existed) fs::remove_all(kValtorin, error);
  std::printf("end-to-end: %d passed, %d failed\n", passed, failed);
  if (!counts.empty()) {
    write_file(counts, std::to_string(passed) + " " + std::to_string(failed) + "\n");
  }
  return failed == 0 ? 0 : 1;
}
