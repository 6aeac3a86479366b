// The input's read lease on Linux: taken at the open, given back the moment another program
// asks for the file (a lease-break signal) or once the input has ended.
#include "platform/input_hold_posix.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

#include "platform/file.h"
#include "platform/signal_owners_posix.h"

namespace quibrel::platform {
namespace {

// Local file systems whose types <linux/magic.h> does not name.
constexpr std::int64_t kJfsMagic = 0x3153464a;
constexpr std::int64_t kBcachefsMagic = 0xca451a4e;
constexpr std::int64_t kNtfs3Magic = 0x7366746e;  // the kernel's own NTFS driver, not ntfs-3g

// Types on which every open goes through this kernel. ext2 and ext3 report ext4's type.
constexpr std::int64_t kLocalFileSystems[] = {
    EXT4_SUPER_MAGIC,  XFS_SUPER_MAGIC,   BTRFS_SUPER_MAGIC,    TMPFS_MAGIC, RAMFS_MAGIC,
    F2FS_SUPER_MAGIC,  NILFS_SUPER_MAGIC, REISERFS_SUPER_MAGIC, kJfsMagic,   kBcachefsMagic,
    MSDOS_SUPER_MAGIC, EXFAT_SUPER_MAGIC, kNtfs3Magic,
};

// One input held now. The signal handler reads `fd` and sets `broken`; the rest is the
// holder's own.
struct Hold {
  std::atomic<int> fd{-1};  // -1 for a free slot
  std::atomic<bool> broken{false};
  bool leased = false;   // a read lease was granted at the open
  bool guarded = false;  // on a file system that keeps leases itself
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// More inputs than the run ever opens at once; one beyond them is opened without a lease.
Hold g_holds[8];

// Async-signal-safe: fcntl, lock-free atomics, and errno kept as the interrupted code left it.
// The kernel names the descriptor whose lease breaks; one that holds nothing now is left alone.
void on_lease_break(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  for (Hold& hold : g_holds) {
    if (hold.fd.load() != info->si_fd) continue;
    ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    hold.broken.store(true);
  }
  errno = saved_errno;
}

Hold* hold_of(int fd) {
  for (Hold& hold : g_holds) {
    if (hold.fd.load() == fd) return &hold;
  }
  return nullptr;
}

bool guarded_by_leases(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 &&
         leases_guard_file_system(static_cast<std::int64_t>(info.f_type));
}

/// The lease asked for and given back at once: false while a writer has the file open. For an
/// input beyond the slots, which is then held by nothing.
bool no_writer_now(int fd) {
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno != EAGAIN;
  ::fcntl(fd, F_SETLEASE, F_UNLCK);
  return true;
}

}  // namespace

bool leases_guard_file_system(std::int64_t type) {
  for (const std::int64_t local : kLocalFileSystems) {
    if (type == local) return true;
  }
  return false;
}

// SA_RESTART: a read, a write or an open that the signal interrupts goes on, instead of
// failing with EINTR.
bool take_lease_break_signal() {
  static bool taken = false;
  if (taken) return true;
  struct sigaction action = {};
  action.sa_sigaction = on_lease_break;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, lease_break_signal());
  taken = ::sigaction(lease_break_signal(), &action, nullptr) == 0 &&
          ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr) == 0;
  return taken;
}

// The hold is noted before the lease is asked for: a break that comes at once finds it. A
// lease that cannot be had (another user's file without CAP_LEASE, a file system without
// leases, a writer on a file system that cannot tell, no signal to tell of a break) leaves the
// input to its version check.
bool hold_input(int fd) {
  if (!take_lease_break_signal() || ::fcntl(fd, F_SETSIG, lease_break_signal()) != 0) {
    return true;
  }
  const bool guarded = guarded_by_leases(fd);
  Hold* hold = hold_of(-1);
  if (hold == nullptr) return !guarded || no_writer_now(fd);
  hold->leased = false;
  hold->guarded = guarded;
  hold->broken.store(false);
  hold->fd.store(fd);
  if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    hold->leased = true;
    return true;
  }
  const bool writer_open = guarded && errno == EAGAIN;
  hold->fd.store(-1);
  return !writer_open;
}

void release_held_input(int fd) {
  Hold* hold = hold_of(fd);
  if (hold == nullptr || fd < 0) return;
  if (hold->leased && !hold->broken.load()) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  hold->fd.store(-1);
}

bool is_held_input(const struct stat& file) {
  for (const Hold& hold : g_holds) {
    struct stat held {};
    const int fd = hold.fd.load();
    if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_dev == file.st_dev &&
        held.st_ino == file.st_ino) {
      return true;
    }
  }
  return false;
}

// A lease held to the end on a file system that keeps leases itself shows that no program
// opened the file for writing or cut it: the change time, which a chmod, a chown or a new
// link also moves, is not asked then.
bool input_unchanged(std::FILE* stream, const FileVersion& opened) {
  const int fd = ::fileno(stream);
  const Hold* hold = hold_of(fd);
  const bool leased = hold != nullptr && fd >= 0 && hold->leased;
  if (leased && (hold->broken.load() || ::fcntl(fd, F_GETLEASE) != F_RDLCK)) return false;
  const FileVersion now = file_version(stream);
  if (opened.size < 0 || now.size != opened.size) return false;
  return (leased && hold->guarded) || now == opened;
}

void release_input(std::FILE* stream) {
  release_held_input(::fileno(stream));
}

}  // namespace quibrel::platform
