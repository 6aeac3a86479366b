// The input's hold on Linux: a read lease, given back the moment another program asks for the
// file (a lease-break signal) or once the input has ended; for a run that gets no lease, a
// watch on the file.
#include "platform/input_hold_posix.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>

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

// What a watch reports: writes, and the close of a descriptor that could write (also one
// whose writes went through a mapping). Opens, reads, closes after reading and attribute
// changes are what readers, antivirus programs and backups do, and are not asked for.
constexpr std::uint32_t kWatchedEvents = IN_MODIFY | IN_CLOSE_WRITE;

// The one input held. The signal handler reads `fd` and sets `broken`; the rest is the
// holder's own, set before `fd` names the input.
struct Hold {
  std::atomic<int> fd{-1};  // -1 while no input is held
  std::atomic<bool> broken{false};
  bool leased = false;   // a read lease was granted at the open
  bool guarded = false;  // on a file system that sees every writer
  int watch = -1;        // the inotify instance that watches the file, or -1
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

Hold g_hold;

// Async-signal-safe: fcntl, lock-free atomics, and errno kept as the interrupted code left it.
// The kernel names the descriptor whose lease breaks; one that holds nothing now is left alone.
void on_lease_break(int /*signal*/, siginfo_t* info, void* /*context*/) {
  const int saved_errno = errno;
  if (g_hold.fd.load() == info->si_fd) {
    ::fcntl(info->si_fd, F_SETLEASE, F_UNLCK);
    g_hold.broken.store(true);
  }
  errno = saved_errno;
}

bool guarded_by_file_system(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 &&
         leases_guard_file_system(static_cast<std::int64_t>(info.f_type));
}

/// The lease-break signal set to tell of this descriptor's lease: false when it cannot be, and
/// no lease may then be asked for (a break would go untold, or end the process).
bool breaks_told(int fd) {
  return take_lease_break_signal() && ::fcntl(fd, F_SETSIG, lease_break_signal()) == 0;
}

/// The lease asked for and given back at once: false while a writer has the file open. For an
/// input opened while another is held, which is then held by nothing.
bool no_writer_now(int fd) {
  if (!breaks_told(fd) || ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(fd, F_SETLEASE, F_UNLCK);
    return true;
  }
  return errno != EAGAIN;
}

/// An inotify instance watching the file open on `fd`, named through /proc so that it is that
/// very file; -1 when none can be had (the user's inotify limits used up, no /proc).
int watch_file(int fd) {
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch < 0) return -1;
  char name[32];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  if (::inotify_add_watch(watch, name, kWatchedEvents) < 0) {
    ::close(watch);
    return -1;
  }
  return watch;
}

/// True when the watch has reported anything: a write, a close after writing, or a lost event
/// (IN_Q_OVERFLOW), or the end of the watch itself. Only the events asked for, and those the
/// system always sends, can be waiting.
bool watch_saw_write(int watch) {
  alignas(inotify_event) char events[sizeof(inotify_event) + 256];
  const ssize_t count = ::read(watch, events, sizeof events);
  return count > 0 || (count < 0 && errno != EAGAIN);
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

// The hold is set up before `fd` names it: a break that comes at once finds it. A refused lease
// (another user's file: EACCES) on a file system that sees every writer leaves the file to a
// watch; where neither can be had, to its version check. Only the version recorded after this
// counts, so nothing written before the watch is in place goes unseen.
HoldOutcome hold_input(int fd) {
  if (g_hold.fd.load() >= 0) {
    return !guarded_by_file_system(fd) || no_writer_now(fd) ? HoldOutcome::Unguarded
                                                            : HoldOutcome::WriterHasIt;
  }
  g_hold.guarded = guarded_by_file_system(fd);
  g_hold.leased = false;
  g_hold.watch = -1;
  g_hold.broken.store(false);
  g_hold.fd.store(fd);
  if (breaks_told(fd) && ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
    g_hold.leased = true;
    return HoldOutcome::Held;
  }
  if (g_hold.guarded && errno == EAGAIN) {
    g_hold.fd.store(-1);
    return HoldOutcome::WriterHasIt;
  }
  if (g_hold.guarded) g_hold.watch = watch_file(fd);
  return g_hold.watch >= 0 ? HoldOutcome::Held : HoldOutcome::Unguarded;
}

HoldVerdict hold_verdict(int fd) {
  if (fd < 0 || g_hold.fd.load() != fd) return HoldVerdict::VersionOnly;
  if (g_hold.leased && (g_hold.broken.load() || ::fcntl(fd, F_GETLEASE) != F_RDLCK)) {
    return HoldVerdict::Written;
  }
  if (g_hold.watch >= 0 && watch_saw_write(g_hold.watch)) return HoldVerdict::Written;
  if (!g_hold.guarded) return HoldVerdict::VersionOnly;
  if (g_hold.leased) return HoldVerdict::LeaseHeld;
  return g_hold.watch >= 0 ? HoldVerdict::Watched : HoldVerdict::VersionOnly;
}

void release_held_input(int fd) {
  if (fd < 0 || g_hold.fd.load() != fd) return;
  if (g_hold.leased && !g_hold.broken.load()) ::fcntl(fd, F_SETLEASE, F_UNLCK);
  if (g_hold.watch >= 0) ::close(g_hold.watch);
  g_hold.watch = -1;
  g_hold.fd.store(-1);
}

}  // namespace quibrel::platform
