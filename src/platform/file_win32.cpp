#include <windows.h>
// windows.h first: io.h and the C library headers below rely on its types.
#include <io.h>

#include <cstdio>

#include "platform/file.h"

namespace quibrel::platform {
namespace {

/// True when the stream is a file on a disk, not a console, printer port, pipe or NUL.
bool is_disk_file(std::FILE* stream) {
  const intptr_t handle = ::_get_osfhandle(::_fileno(stream));
  if (handle == -1) return false;
  return ::GetFileType(reinterpret_cast<HANDLE>(handle)) == FILE_TYPE_DISK;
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

std::FILE* open_file_for_writing(std::string_view windows_path) {
  return std::fopen(native_path(windows_path).c_str(), "wb");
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
