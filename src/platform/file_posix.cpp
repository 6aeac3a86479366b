#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <new>

#include "platform/file.h"

namespace quibrel::platform {
namespace {

/// True for the drive form `X:\...`.
bool has_drive(std::string_view path) {
  return path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) != 0 &&
         path[1] == ':' && path[2] == '\\';
}

bool set_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

bool is_regular(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

/// False while another open of the file can write to it: the kernel refuses a read lease then
/// (EAGAIN). The lease is given back at once. A file system that cannot tell (EINVAL), or a
/// file of another user without CAP_LEASE (EACCES), lets the run go on. A writer's open while
/// the lease is held raises the lease's signal in this process: SIGURG, ignored by default,
/// instead of SIGIO, which would end it.
bool no_writer_holds(int fd) {
  ::fcntl(fd, F_SETSIG, SIGURG);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno != EAGAIN;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

/// False while another open of the regular file holds its lock, as a run writing it does; the
/// lock is then this descriptor's until it is closed. Devices and FIFOs are shared by nature
/// and take no lock; a file system without locks lets the run go on.
bool lock_for_this_run(int fd) {
  if (!is_regular(fd)) return true;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

/// Opens the path as a regular file that no other open can write to, or returns -1. The open
/// does not wait for a FIFO's writer, and the file type is checked on the opened descriptor, so
/// nothing can swap the file between.
int open_regular_fd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!is_regular(fd) || !no_writer_holds(fd) || !set_blocking(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Opens the path for writing, created when missing, locked, and never cut here. O_NONBLOCK
/// keeps the open of a FIFO without a reader from waiting for one (it fails with ENXIO); the
/// writes that follow block as usual.
int open_output_fd(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return -1;
  if (!lock_for_this_run(fd) || !set_blocking(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::FILE* stream_of(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) ::close(fd);
  return stream;
}

}  // namespace

std::string native_path(std::string_view windows_path) noexcept {
  std::string path;
  try {
    if (!has_drive(windows_path)) return path.assign(windows_path);
    path.reserve(windows_path.size() + 4);  // "/mnt/x" for "X:", then the rest
  } catch (const std::bad_alloc&) {
    return {};
  }
  path = "/mnt/";
  path += static_cast<char>(std::tolower(static_cast<unsigned char>(windows_path[0])));
  for (const char byte : windows_path.substr(2)) path += byte == '\\' ? '/' : byte;
  return path;
}

std::FILE* open_regular_file_for_reading(std::string_view windows_path) {
  return stream_of(open_regular_fd(native_path(windows_path)), "rb");
}

std::FILE* open_file_for_writing(std::string_view windows_path) {
  return stream_of(open_output_fd(native_path(windows_path)), "wb");
}

bool same_file(std::FILE* first, std::FILE* second) {
  struct stat one {};
  struct stat other {};
  return ::fstat(::fileno(first), &one) == 0 && ::fstat(::fileno(second), &other) == 0 &&
         one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Only a regular file counts: standard output on /dev/null while the output is /dev/null too
// mixes nothing that anyone keeps.
bool is_standard_output_file(std::FILE* stream) {
  struct stat file {};
  struct stat standard {};
  return ::fstat(::fileno(stream), &file) == 0 && S_ISREG(file.st_mode) &&
         ::fstat(STDOUT_FILENO, &standard) == 0 && file.st_dev == standard.st_dev &&
         file.st_ino == standard.st_ino;
}

// The change time moves with every write, truncation or attribute change, also one that leaves
// the size as it was.
FileVersion file_version(std::FILE* stream) {
  struct stat info {};
  if (::fstat(::fileno(stream), &info) != 0) return {};
  return {.size = static_cast<std::int64_t>(info.st_size),
          .change_time = static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 +
                         info.st_ctim.tv_nsec};
}

bool empty_file(std::FILE* stream) {
  const int fd = ::fileno(stream);
  return !is_regular(fd) || ::ftruncate(fd, 0) == 0;
}

// Devices, pipes and sockets answer EINVAL (or ENOTSUP): they hold nothing to flush.
bool flush_to_storage(std::FILE* stream) {
  if (::fsync(::fileno(stream)) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP || errno == EOPNOTSUPP;
}

std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity) {
  const std::size_t count = ::fread_unlocked(buffer, 1, capacity, stream);
  if (count == 0 && ::ferror_unlocked(stream) != 0) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size) {
  return ::fwrite_unlocked(bytes, 1, size, stream);
}

// The duplicate shares the descriptor's open file, and with it the lock: the file stays the
// run's own until the last of the two is closed.
FileHold hold_file(std::FILE* stream) {
  const int fd = ::fcntl(::fileno(stream), F_DUPFD_CLOEXEC, 0);
  return fd < 0 ? kNoHold : fd;
}

bool path_names_held_file(std::string_view windows_path, FileHold hold) {
  struct stat named {};
  struct stat held {};
  return ::stat(native_path(windows_path).c_str(), &named) == 0 &&
         ::fstat(static_cast<int>(hold), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

// The check and the removal are two steps: a check followed by a removal by path narrows the
// window in which another program can rename its own file over the path, but cannot close it,
// since Linux has no removal of a path on the condition that it names a given file. The hold,
// and with it the lock, lasts until after the removal, so no other run can have opened the
// file meanwhile.
bool discard_held_file(std::string_view windows_path, FileHold hold) {
  const int fd = static_cast<int>(hold);
  const bool emptied = !is_regular(fd) || ::ftruncate(fd, 0) == 0;
  const bool removed =
      path_names_held_file(windows_path, hold) && ::unlink(native_path(windows_path).c_str()) == 0;
  release_hold(hold);
  return emptied && removed;
}

void release_hold(FileHold hold) {
  if (hold != kNoHold) ::close(static_cast<int>(hold));
}

}  // namespace quibrel::platform
