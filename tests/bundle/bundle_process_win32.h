#pragma once

// Starting the bundle's programs: command lines are built and passed wide, so that a bundle
// unpacked under C:\Users\José García\... starts its programs whatever the ANSI code page.
#include <windows.h>

#include <filesystem>
#include <string>

namespace quibrel::bundle {

/// ARG quoted for a Windows command line, as CommandLineToArgvW splits it back.
inline std::wstring quoted(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

/// An inheritable handle on NUL, for a child's standard input and error.
inline HANDLE open_nul() {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

/// Starts COMMAND with the given standard handles; the process handle, or null.
inline HANDLE start(std::wstring command, HANDLE input, HANDLE output, HANDLE error) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  if (::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &process) == 0) {
    return nullptr;
  }
  ::CloseHandle(process.hThread);
  return process.hProcess;
}

/// Waits for PROCESS to end and closes it; its exit code.
inline DWORD wait_for_exit(HANDLE process) {
  DWORD exit_code = 0;
  ::WaitForSingleObject(process, INFINITE);
  ::GetExitCodeProcess(process, &exit_code);
  ::CloseHandle(process);
  return exit_code;
}

/// The folder of this program, where the bundle's other programs lie.
inline std::filesystem::path own_folder() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

}  // namespace quibrel::bundle
