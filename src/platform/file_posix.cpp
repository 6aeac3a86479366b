#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "platform/file.h"

namespace quibrel::platform {
namespace {

/// True for the drive form `X:\...`.
bool has_drive(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
         path[1] == ':' && path[2] == '\\';
}

/// Opens the path as a regular file, or returns -1. The open does not wait for a FIFO's writer,
/// and the file type is checked on the opened descriptor, so nothing can swap the file between.
int open_regular_fd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const int flags = regular ? ::fcntl(fd, F_GETFL) : -1;
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string native_path(std::string_view windows_path) {
  if (!has_drive(windows_path)) return std::string(windows_path);
  std::string path = "/mnt/";
  path += static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
  for (const char byte : windows_path.substr(2)) path += byte == '\\' ? '/' : byte;
  return path;
}

std::FILE* open_regular_file_for_reading(std::string_view windows_path) {
  const int fd = open_regular_fd(native_path(windows_path));
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) ::close(fd);
  return stream;
}

std::FILE* open_file_for_writing(std::string_view windows_path) {
  return std::fopen(native_path(windows_path).c_str(), "wbe");
}

std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity) {
  const std::size_t count = ::fread_unlocked(buffer, 1, capacity, stream);
  if (count == 0 && ::ferror_unlocked(stream) != 0) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size) {
  return ::fwrite_unlocked(bytes, 1, size, stream);
}

bool remove_file(std::string_view windows_path) {
  return ::unlink(native_path(windows_path).c_str()) == 0;
}

}  // namespace quibrel::platform
