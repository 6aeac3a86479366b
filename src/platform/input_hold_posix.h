#pragma once

// The input's hold on Linux: a read lease where the file's owner runs, a watch (inotify) for
// anyone else, and which file systems either can be trusted on. file_posix.cpp's reading
// operations use it; process start-up sets up the lease-break signal.
#include <cstdint>

namespace quibrel::platform {

/// The file-system rule, by the type `fstatfs` reports: true for the local file systems
/// (ext2/3/4, XFS, Btrfs, tmpfs, F2FS and the others listed), on which every writer is a
/// process of this machine whose open for writing breaks a read lease and whose writes a watch
/// sees. There a refused lease (EAGAIN) means a writer has the file open, and a lease or a
/// watch held to the end shows that nothing was written. False for NFS, SMB/CIFS, 9p (WSL's
/// /mnt/c), FUSE and every type not listed: a writer on another machine, or on the Windows
/// side, breaks no lease and wakes no watch there.
bool leases_guard_file_system(std::int64_t type);

/// Takes the lease-break signal, a real-time signal, with a handler that gives the broken
/// lease back and records the break, and unblocks it, whatever the process was started with.
/// The handler stays to the end of the process: a break told after the input was closed finds
/// no hold and changes nothing. Once it is taken, later calls do nothing. False when the
/// signal cannot be taken: no lease is then requested, since a break would end the process.
bool take_lease_break_signal();

/// What the hold of a just-opened input came to.
enum class HoldOutcome {
  Held,         ///< a lease or a watch guards the file
  Unguarded,    ///< nothing can guard it here: the run goes on, left to its version check
  WriterHasIt,  ///< the file system sees every writer and a writer has the file open now
};

/// Holds the input just opened on `fd`: a read lease where one is granted, else a watch on a
/// file system that sees every writer; one input at a time (a second one is checked for a
/// writer and left to its version). WriterHasIt with nothing held.
HoldOutcome hold_input(int fd);

/// How far the hold on `fd` vouches for the file, asked once its input has ended.
enum class HoldVerdict {
  Written,      ///< a lease broke or the watch saw a write: the file changed
  LeaseHeld,    ///< a lease held to the end: no writer opened the file, only its size counts
  Watched,      ///< a watch saw no write: its size and modification time count
  VersionOnly,  ///< nothing that can be trusted here: size and change time count
};
HoldVerdict hold_verdict(int fd);

/// Ends the hold on `fd`, if there is one: a lease still held is given back, a watch ended.
void release_held_input(int fd);

}  // namespace quibrel::platform
