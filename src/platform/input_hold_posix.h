#pragma once

// The input's read lease on Linux: which file systems it can be trusted on, the signal that
// tells of its break, and the holds of the inputs open now. file.h's reading operations use
// it; process start-up sets up the signal.
#include <sys/stat.h>

#include <cstdint>

namespace quibrel::platform {

/// The file-system rule, by the type `fstatfs` reports: true for the local file systems
/// (ext2/3/4, XFS, Btrfs, tmpfs, F2FS and the others listed), on which every writer is a
/// process of this machine whose open for writing breaks a read lease. There a refused lease
/// (EAGAIN) means a writer has the file open, and a lease held to the end shows on its own
/// that nothing changed. False for NFS, SMB/CIFS, 9p (WSL's /mnt/c), FUSE and every type not
/// listed: a writer on another machine, or on the Windows side, breaks no lease there.
bool leases_guard_file_system(std::int64_t type);

/// Takes the lease-break signal, a real-time signal, with a handler that gives the broken
/// lease back and records the break, and unblocks it, whatever the process was started with.
/// The handler stays to the end of the process: a break told after the input was closed finds
/// no hold and changes nothing. Later calls do nothing. False when the signal cannot be taken:
/// no lease is then requested, since a break would end the process.
bool take_lease_break_signal();

/// Holds the input just opened on `fd`: a read lease where one is granted, noted for
/// `input_unchanged` and `release_input`. False, with nothing held, when the file system keeps
/// leases itself and refuses one because a writer has the file open.
bool hold_input(int fd);

/// Ends the hold on `fd`, if there is one: a lease still held is given back.
void release_held_input(int fd);

/// True when `file` (as `fstat` describes it) is one of the inputs held now.
bool is_held_input(const struct stat& file);

}  // namespace quibrel::platform
