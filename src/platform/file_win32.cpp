#include <windows.h>
// windows.h first: io.h and the C library headers below rely on its types.
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/file.h"

namespace quibrel::platform {
namespace {

HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

/// True when the stream is a file on a disk, not a console, printer port, pipe or NUL.
bool is_disk_file(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

/// True when both handles are open on one file: the same volume serial number and file index.
bool same_file(HANDLE first, HANDLE second) {
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION other{};
  return ::GetFileInformationByHandle(first, &one) != 0 &&
         ::GetFileInformationByHandle(second, &other) != 0 &&
         one.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
         one.nFileIndexHigh == other.nFileIndexHigh && one.nFileIndexLow == other.nFileIndexLow;
}

/// A C library stream over the handle, which it then owns; null (and the handle closed) when
/// the library refuses it.
std::FILE* stream_of(HANDLE handle) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, "wb");
  if (stream == nullptr) ::_close(fd);
  return stream;
}

}  // namespace

std::string native_path(std::string_view windows_path) {
  std::string path(windows_path);
  for (char& byte : path) {
    if (byte == '/') byte = '\\';
  }
  return path;
}

std::FILE* open_regular_file_for_reading(std::string_view windows_path) {
  // A folder does not open as a stream at all; devices and pipes do, and are turned away here.
  std::FILE* stream = std::fopen(native_path(windows_path).c_str(), "rb");
  if (stream != nullptr && !is_disk_file(stream)) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// OPEN_ALWAYS creates a missing file and leaves an existing one as it is; the sharing is the
// C library's own for fopen. Reading the attributes lets `same_file` ask for the file index.
std::FILE* open_file_for_writing(std::string_view windows_path) {
  return stream_of(::CreateFileA(
      native_path(windows_path).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool same_file(std::FILE* first, std::FILE* second) {
  return same_file(handle_of(first), handle_of(second));
}

// Only a file on a disk counts: the console, a pipe or NUL mixes nothing that anyone keeps.
bool is_standard_output_file(std::FILE* stream) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return is_disk_file(stream) && output != nullptr && output != INVALID_HANDLE_VALUE &&
         ::GetFileType(output) == FILE_TYPE_DISK && same_file(handle_of(stream), output);
}

std::int64_t file_size(std::FILE* stream) {
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(handle_of(stream), &size) != 0 ? size.QuadPart : -1;
}

bool empty_file(std::FILE* stream) {
  if (!is_disk_file(stream)) return true;
  const HANDLE handle = handle_of(stream);
  return ::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 &&
         ::SetEndOfFile(handle) != 0;
}

// NUL, the console and pipes hold nothing to flush, and FlushFileBuffers refuses some of them.
bool flush_to_storage(std::FILE* stream) {
  return !is_disk_file(stream) || ::FlushFileBuffers(handle_of(stream)) != 0;
}

std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity) {
  const std::size_t count = std::fread(buffer, 1, capacity, stream);
  if (count == 0 && std::ferror(stream) != 0) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, stream);
}

bool remove_file(std::string_view windows_path) {
  return ::DeleteFileA(native_path(windows_path).c_str()) != 0;
}

}  // namespace quibrel::platform
