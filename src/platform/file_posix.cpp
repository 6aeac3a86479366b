#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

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

/// The attributes of the file open on `fd`, or named by `path` (links followed) when `fd` is
/// AT_FDCWD, read from the file system itself: on a network or FUSE file system the kernel
/// otherwise answers from what it kept, for about a second, and misses another machine's
/// change (AT_STATX_FORCE_SYNC). False when they cannot be asked.
bool fresh_attributes(int fd, const char* path, struct statx& info) {
  constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;
  const int flags = AT_STATX_FORCE_SYNC | (fd == AT_FDCWD ? 0 : AT_EMPTY_PATH);
  return ::statx(fd, fd == AT_FDCWD ? path : "", flags, kWanted, &info) == 0;
}

std::int64_t nanoseconds(const struct statx_timestamp& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::uint64_t device_of(const struct statx& info) {
  return (static_cast<std::uint64_t>(info.stx_dev_major) << 32) | info.stx_dev_minor;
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
  if (fd >= 0 && hold_input(fd) == HoldOutcome::WriterHasIt) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// The name that an exclusive create must make for PATH: the path itself, or, where it is a
/// symbolic link to a missing file, the file the link names (followed through every link of
/// the chain), which an open that creates would make too. An exclusive create never follows
/// a link itself.
std::string name_to_create(std::string path) {
  for (int hop = 0; hop < 40; ++hop) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(path.c_str(), target, sizeof target - 1);
    if (length < 0) return path;
    const std::string named(target, static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    path = named.front() == '/' || slash == std::string::npos ? named
                                                              : path.substr(0, slash + 1) + named;
  }
  return path;
}

/// Creates the missing output exclusively: the open makes a new regular file, which no lease
/// holds, or fails; it never opens a file that stood there, a FIFO put there meanwhile
/// included. -1 with EEXIST when a file stood there after all.
int create_new(const std::string& path) {
  try {
    return ::open(name_to_create(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return -1;
  }
}

/// True when `found` is the very file open on `input` (-1 for none).
bool is_file_of(const struct stat& found, int input) {
  struct stat open_file {};
  return input >= 0 && ::fstat(input, &open_file) == 0 && found.st_dev == open_file.st_dev &&
         found.st_ino == open_file.st_ino;
}

/// Opens the path for writing, never cut here: an existing file as found, a missing one
/// created exclusively (`created`). The file of `input` is refused before any open: the run's
/// own lease on it would hold the open up. A file that comes or goes between the look and the
/// create is looked for again.
int open_output_fd(const std::string& path, int input, bool& created) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    struct stat info {};
    const int found = find_file(path, info);
    if (found >= 0 && is_file_of(info, input)) {
      ::close(found);
      return -1;
    }
    if (found >= 0) return open_found(path, found, info, O_WRONLY);
    if (errno != ENOENT) return -1;
    const int fd = create_new(path);
    created = fd >= 0;
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

/// Records the identity of the output just opened on `fd` in its hold.
void note_identity(OutputHold& hold, int fd) {
  struct statx info {};
  if (!fresh_attributes(fd, nullptr, info)) return;
  hold.regular = S_ISREG(info.stx_mode);
  hold.device = device_of(info);
  hold.inode = info.stx_ino;
}

/// True when the path, links followed and read fresh, shows the output as the run knows it:
/// the same file, and for a file on a disk the size and modification time of the last stamp.
bool path_shows(const std::string& path, const OutputHold& hold) {
  struct statx info {};
  if (!fresh_attributes(AT_FDCWD, path.c_str(), info) || device_of(info) != hold.device ||
      info.stx_ino != hold.inode) {
    return false;
  }
  return !hold.regular || (static_cast<std::int64_t>(info.stx_size) == hold.stamped_size &&
                           nanoseconds(info.stx_mtime) == hold.modify_time);
}

/// The name an abandon removes: for a file the run created, the name it created, which a link
/// at PATH names when the run created the file through a dangling link (the link then stays, as
/// it was before the run); for an earlier file that the run emptied, PATH itself, so that a
/// link to it goes and the file it names is left empty. Empty, a name no file has, when there
/// is no memory for it. PATH itself is moved, never copied: an abandon takes no memory for it.
std::string name_to_remove(std::string path, const OutputHold& hold) noexcept {
  if (!hold.created) return path;
  try {
    return name_to_create(std::move(path));
  } catch (const std::bad_alloc&) {
    return {};
  }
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
// the size as it was; the modification time only with a write or truncation.
FileVersion file_version(std::FILE* stream) {
  struct statx info {};
  if (!fresh_attributes(::fileno(stream), nullptr, info)) return {};
  return {.size = static_cast<std::int64_t>(info.stx_size),
          .change_time = nanoseconds(info.stx_ctime),
          .modify_time = nanoseconds(info.stx_mtime)};
}

// The size is compared whatever the hold: a lease or a watch tells of writers, not of what a
// write left. A lease held to the end on a file system that sees every writer shows that no
// program opened the file for writing or cut it; a watch that saw no write leaves the
// modification time to show a write through a mapping made before the open. Neither asks the
// change time, which a chmod, a chown or a new link also moves.
bool input_unchanged(std::FILE* stream, const FileVersion& opened) {
  const HoldVerdict verdict = hold_verdict(::fileno(stream));
  const FileVersion now = file_version(stream);
  if (verdict == HoldVerdict::Written || opened.size < 0 || now.size != opened.size) return false;
  switch (verdict) {
    case HoldVerdict::LeaseHeld:
      return true;
    case HoldVerdict::Watched:
      return now.modify_time == opened.modify_time;
    default:
      return now == opened;
  }
}

void release_input(std::FILE* stream) {
  release_held_input(::fileno(stream));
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

// The hold is the descriptor opened; the stream gets a duplicate, which shares its open file
// and with it the lock: the file stays the run's own until the last of the two is closed.
std::FILE* open_file_for_writing(std::string_view windows_path, std::FILE* input,
                                 OutputHold& hold) {
  hold = {};
  bool created = false;
  const int fd =
      open_output_fd(native_path(windows_path), input == nullptr ? -1 : ::fileno(input), created);
  if (fd < 0) return nullptr;
  hold.handle = fd;
  hold.created = created;
  if (!lock_for_this_run(fd)) {
    hold.created = false;  // another run has it open now: its file, not ours to remove
    release_output(hold);
    return nullptr;
  }
  note_identity(hold, fd);
  const int stream_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::FILE* stream = stream_fd < 0 ? nullptr : ::fdopen(stream_fd, "wb");
  if (stream == nullptr) {
    if (stream_fd >= 0) ::close(stream_fd);
    abandon_output(windows_path, hold);
  }
  return stream;
}

// Anything but a regular file holds nothing to cut, and is never counted as emptied: a FIFO
// or a device at the path is another program's, and an abandon leaves it there.
bool empty_output(OutputHold& hold) {
  const int fd = static_cast<int>(hold.handle);
  if (!is_regular(fd)) return true;
  if (::ftruncate(fd, 0) != 0) return false;
  hold.emptied = true;
  stamp_output(hold, 0);
  return true;
}

void stamp_output(OutputHold& hold, std::int64_t size) {
  struct statx info {};
  hold.stamped_size = size;
  hold.modify_time = fresh_attributes(static_cast<int>(hold.handle), nullptr, info)
                         ? nanoseconds(info.stx_mtime)
                         : -1;
}

bool path_names_output(std::string_view windows_path, const OutputHold& hold) {
  return hold.handle >= 0 && path_shows(native_path(windows_path), hold);
}

// The check and the removal are two steps: a check followed by a removal by path narrows the
// window in which another program can rename its own file over the path, but cannot close it,
// since Linux has no removal of a path on the condition that it names a given file. The hold,
// and with it the lock, lasts until after the removal, so no other run can have opened the
// file meanwhile.
bool abandon_output(std::string_view windows_path, OutputHold& hold) {
  if (hold.handle < 0) return false;
  bool abandoned = true;
  if (hold.created || hold.emptied) {
    const std::string name = name_to_remove(native_path(windows_path), hold);
    abandoned = empty_output(hold) && path_shows(name, hold) && ::unlink(name.c_str()) == 0;
  }
  release_output(hold);
  return abandoned;
}

void release_output(OutputHold& hold) {
  if (hold.handle >= 0) ::close(static_cast<int>(hold.handle));
  hold.handle = -1;
}

}  // namespace quibrel::platform
