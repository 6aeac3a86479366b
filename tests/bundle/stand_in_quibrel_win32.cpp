// A broken quibrel.exe for the bundle's own test, so that its checks are seen to fail; built for
// that test alone and never put in a published zip. It runs the real program, quibrel-real.exe
// beside it, with its own command line and spoils the result as the first word of
// quibrel-fault.txt beside it says:
//   byte     one byte of C:\VALTORIN\Mdb\Mod347_ok.txt changed after the run, the console right
//   message  one byte of what the run printed changed, the files right
//   nothing  runs nothing: prints nothing, writes nothing, exit code 0
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bundle_process_win32.h"

namespace {

namespace fs = std::filesystem;

/// Our command line with the real program's name in place of ours.
std::wstring real_command(const fs::path& here) {
  const std::wstring line = ::GetCommandLineW();
  std::size_t at = 0;
  bool quoted = false;
  for (; at < line.size() && (quoted || (line[at] != L' ' && line[at] != L'\t')); ++at) {
    if (line[at] == L'"') quoted = !quoted;
  }
  return L"\"" + (here / "quibrel-real.exe").wstring() + L"\"" + line.substr(at);
}

/// Starts the real program with OUTPUT as its standard output; its process, or null.
HANDLE start_real(const fs::path& here, HANDLE output) {
  return quibrel::bundle::start(real_command(here), ::GetStdHandle(STD_INPUT_HANDLE), output,
                                ::GetStdHandle(STD_ERROR_HANDLE));
}

/// Waits for PROCESS to end; its exit code (3 when it could not start).
DWORD finish(HANDLE process) {
  return process == nullptr ? 3 : quibrel::bundle::wait_for_exit(process);
}

DWORD wrong_byte(const fs::path& here) {
  const DWORD exit_code = finish(start_real(here, ::GetStdHandle(STD_OUTPUT_HANDLE)));
  std::fstream file("C:\\VALTORIN\\Mdb\\Mod347_ok.txt",
                    std::ios::in | std::ios::out | std::ios::binary);
  char byte = 0;
  if (file.get(byte)) {
    file.seekp(0);
    file.put(static_cast<char>(byte ^ 1));
  }
  return exit_code;
}

DWORD wrong_message(const fs::path& here) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE reader = nullptr, writer = nullptr;
  if (::CreatePipe(&reader, &writer, &inherit, 0) == 0) return 3;
  ::SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
  const HANDLE process = start_real(here, writer);
  ::CloseHandle(writer);
  std::string printed;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(reader, buffer, sizeof buffer, &got, nullptr) != 0) printed.append(buffer, got);
  ::CloseHandle(reader);
  if (!printed.empty()) printed[0] = static_cast<char>(printed[0] ^ 0x20);
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), printed.data(), static_cast<DWORD>(printed.size()),
              &written, nullptr);
  return finish(process);
}

}  // namespace

int main() {
  const fs::path here = quibrel::bundle::own_folder();
  std::ifstream fault_file(here / "quibrel-fault.txt");
  std::string fault;
  fault_file >> fault;
  if (fault == "byte") return static_cast<int>(wrong_byte(here));
  if (fault == "message") return static_cast<int>(wrong_message(here));
  return 0;  // "nothing", or a fault file missing: nothing at all
}
