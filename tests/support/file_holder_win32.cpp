// Another Windows program at quibrel's files, for the tests under Wine and in the Windows test
// bundle (tests/bundle): it opens a file the way an accounting application, a viewer or a
// second writer would, and says what the system answered. One line on standard output per
// step: "ok", or "error N" with GetLastError's N.
//
//   file_holder hold PATH MODE         opens PATH, prints the result, and keeps it open until a
//                                      line or the end of standard input. MODE read or write:
//                                      sharing reads and writes (a viewer, an exporter);
//                                      read-any: reading, sharing reads, writes and deletion;
//                                      deny-write: reading, sharing reads only (a program that
//                                      locks the file against writers)
//   file_holder open PATH MODE         opens PATH the same way and closes it again
//   file_holder rewrite PATH           writes over every byte of PATH with 'X', size unchanged
//   file_holder hide PATH              makes PATH hidden and system
//   file_holder archive PATH           turns PATH's archive attribute over, as a backup program
//                                      clears it (or a writer sets it): no byte changes
//   file_holder attributes PATH        prints PATH's attributes as a hexadecimal number
//   file_holder identity PATH          prints PATH's volume serial numbers and file ids
#include <windows.h>
// shellapi.h (CommandLineToArgvW) needs windows.h before it.
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

/// Argument N of the command line as Windows holds it, wide: a path passed as ANSI bytes would
/// lose every character outside the ANSI code page.
std::wstring wide_argument(int n) {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::wstring argument = arguments != nullptr && n < count ? arguments[n] : L"";
  ::LocalFree(arguments);
  return argument;
}

int report(bool done) {
  if (done) {
    std::printf("ok\n");
  } else {
    std::printf("error %lu\n", ::GetLastError());
  }
  std::fflush(stdout);
  return done ? 0 : 1;
}

HANDLE open_shared(const wchar_t* path, const std::string& mode) {
  const bool writing = mode == "write";
  DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
  if (mode == "deny-write") sharing = FILE_SHARE_READ;
  if (mode == "read-any") sharing |= FILE_SHARE_DELETE;
  return ::CreateFileW(path, writing ? GENERIC_WRITE : GENERIC_READ, sharing, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int hold(const wchar_t* path, const std::string& mode) {
  const HANDLE file = open_shared(path, mode);
  const int status = report(file != INVALID_HANDLE_VALUE);
  char line[16];
  std::fgets(line, sizeof line, stdin);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return status;
}

int open_once(const wchar_t* path, const std::string& mode) {
  const HANDLE file = open_shared(path, mode);
  const int status = report(file != INVALID_HANDLE_VALUE);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return status;
}

int rewrite(const wchar_t* path) {
  const HANDLE file = open_shared(path, "write");
  LARGE_INTEGER size{};
  bool done = file != INVALID_HANDLE_VALUE && ::GetFileSizeEx(file, &size) != 0;
  if (done) {
    const std::string bytes(static_cast<std::size_t>(size.QuadPart), 'X');
    DWORD written = 0;
    done =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
        written == bytes.size();
  }
  const int status = report(done);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return status;
}

// FILE_ID_INFO, the answer to class 18, FileIdInfo (Windows 8 and later): the headers keep to
// Windows 7.
struct WideFileId {
  ULONGLONG volume_serial;
  BYTE id[16];
};

int identity(const wchar_t* path) {
  const HANDLE file = ::CreateFileW(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION narrow{};
  WideFileId wide{};
  if (file == INVALID_HANDLE_VALUE || ::GetFileInformationByHandle(file, &narrow) == 0) {
    return report(false);
  }
  std::printf("serial %08lx index %08lx%08lx", narrow.dwVolumeSerialNumber, narrow.nFileIndexHigh,
              narrow.nFileIndexLow);
  if (::GetFileInformationByHandleEx(file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(18), &wide,
                                     sizeof wide) != 0) {
    std::printf(" wide-serial %016llx id ", wide.volume_serial);
    for (const BYTE byte : wide.id) std::printf("%02x", byte);
  } else {
    std::printf(" no-id error %lu", ::GetLastError());
  }
  std::printf("\n");
  ::CloseHandle(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[1] : "";
  const std::wstring wide_path = wide_argument(2);
  const wchar_t* path = wide_path.c_str();
  const std::string mode = argc > 3 ? argv[3] : "";
  if (command == "hold") return hold(path, mode);
  if (command == "open") return open_once(path, mode);
  if (command == "rewrite") return rewrite(path);
  if (command == "hide")
    return report(::SetFileAttributesW(path, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM) != 0);
  if (command == "archive") {
    const DWORD attributes = ::GetFileAttributesW(path);
    return report(attributes != INVALID_FILE_ATTRIBUTES &&
                  ::SetFileAttributesW(path, attributes ^ FILE_ATTRIBUTE_ARCHIVE) != 0);
  }
  if (command == "identity") return identity(path);
  if (command == "attributes") {
    std::printf("%lx\n", ::GetFileAttributesW(path));
    return 0;
  }
  std::fprintf(stderr,
               "usage: file_holder hold|open|rewrite|hide|archive|attributes|identity PATH\n");
  return 2;
}
