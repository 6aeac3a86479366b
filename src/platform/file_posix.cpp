#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/file.h"
#include "platform/input_hold_posix.h"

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

/// Cuts a regular file to length 0 through the descriptor; anything else holds nothing to cut.
bool empty_descriptor(int fd) {
  return !is_regular(fd) || ::ftruncate(fd, 0) == 0;
}

/// True when the path, following links, names the file open on `fd`.
bool path_names(const std::string& path, int fd) {
  struct stat named {};
  struct stat held {};
  return ::stat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 &&
         named.st_dev == held.st_dev && named.st_ino == held.st_ino;
}

/// False while another open of the regular file holds its lock, as a run writing it does; the
/// lock is then this descriptor's until it is closed. Devices and FIFOs are shared by nature
/// and take no lock; a file system without locks lets the run go on.
bool lock_for_this_run(int fd) {
  if (!is_regular(fd)) return true;
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

/// The file that the path names, following links as an open does, found without opening it
/// (O_PATH): its type and identity are asked of this descriptor, and the file is then opened
/// through it (`open_found`), so nothing can swap the file between the look and the open.
/// -1 when there is none.
int find_file(const std::string& path, struct stat& info) {
  const int found = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (found >= 0 && ::fstat(found, &info) != 0) {
    ::close(found);
    return -1;
  }
  return found;
}

/// Without /proc (a chroot, say): the path opened again without waiting, when it still names
/// the file found. An open that meets another program's lease then fails instead of waiting.
int open_path_again(const std::string& path, const struct stat& info, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
  struct stat opened {};
  if (fd >= 0 && (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev ||
                  opened.st_ino != info.st_ino || !set_blocking(fd))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Opens the very file that `find_file` found at PATH, with FLAGS, and closes `found`. A
/// regular file opens as other programs open it: an open that meets another program's lease
/// (a file server's) waits for the lease's break. Anything else opens without waiting, so that
/// a FIFO without the other end fails at once (ENXIO for a writer), and blocks as usual
/// afterwards.
int open_found(const std::string& path, int found, const struct stat& info, int flags) {
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", found);
  const bool nonblocking = !S_ISREG(info.st_mode);
  int fd = ::open(name, flags | O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0));
  // The link opens the file even once it has been removed: ENOENT means no /proc.
  const bool no_proc = fd < 0 && errno == ENOENT;
  ::close(found);
  if (no_proc) return open_path_again(path, info, flags);
  if (fd >= 0 && nonblocking && !set_blocking(fd)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

/// Opens the path as a regular file and holds it against writers, or returns -1. Nothing but
/// a regular file is opened: a FIFO is never waited for.
int open_regular_fd(const std::string& path) {
  struct stat info {};
  const int found = find_file(path, info);
  if (found < 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    ::close(found);
    return -1;
  }
  const int fd = open_found(path, found, info, O_RDONLY);
  if (fd >= 0 && !hold_input(fd)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Opens the path for writing, created when missing, locked, and never cut here. The input
/// this process holds is refused before any open that could wait: its own lease would hold
/// the open up. A missing file is created without waiting: a new file has no lease, and a FIFO
/// put there meanwhile without a reader fails at once.
int open_output_fd(const std::string& path) {
  struct stat info {};
  const int found = find_file(path, info);
  int fd = -1;
  if (found >= 0) {
    if (is_held_input(info)) {
      ::close(found);
      return -1;
    }
    fd = open_found(path, found, info, O_WRONLY);
  } else if (errno == ENOENT) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0 && !set_blocking(fd)) {
      ::close(fd);
      fd = -1;
    }
  }
  if (fd >= 0 && !lock_for_this_run(fd)) {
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
  const int fd = open_regular_fd(native_path(windows_path));
  std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "rb");
  if (fd >= 0 && stream == nullptr) {
    release_held_input(fd);
    ::close(fd);
  }
  return stream;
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
  return empty_descriptor(::fileno(stream));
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
  return path_names(native_path(windows_path), static_cast<int>(hold));
}

// The check and the removal are two steps: a check followed by a removal by path narrows the
// window in which another program can rename its own file over the path, but cannot close it,
// since Linux has no removal of a path on the condition that it names a given file. The hold,
// and with it the lock, lasts until after the removal, so no other run can have opened the
// file meanwhile.
bool discard_held_file(std::string_view windows_path, FileHold hold) {
  const int fd = static_cast<int>(hold);
  const std::string path = native_path(windows_path);
  const bool emptied = empty_descriptor(fd);
  const bool removed = path_names(path, fd) && ::unlink(path.c_str()) == 0;
  release_hold(hold);
  return emptied && removed;
}

void release_hold(FileHold hold) {
  if (hold != kNoHold) ::close(static_cast<int>(hold));
}

}  // namespace quibrel::platform
