#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quibrel::platform {

/// The path on this system for a Windows path, whose bytes are UTF-8 on every system (Windows
/// opens it through the wide calls, whatever its ANSI code page). On Windows it is the path itself;
/// elsewhere the drive form `X:\a\b` becomes `/mnt/x/a/b` (lower-case drive letter) and every
/// backslash a slash. Empty, a name no file has, when there is no memory for it: the open or
/// removal then fails.
std::string native_path(std::string_view windows_path) noexcept;

/// Opens an existing regular file for binary reading, as other programs open it: on Linux an
/// open that meets another program's lease (a file server's) waits until it gives it up. Null
/// when the file is missing, cannot be read, or is not a regular file (a directory, FIFO or
/// device; none of them is opened), and when another program has it open for writing (an
/// export still being written) where that can be known. The file is then held against writers
/// until `release_input`; `input_unchanged` tells whether the hold kept them out.
std::FILE* open_regular_file_for_reading(std::string_view windows_path);

/// Opens the file for binary writing, creating it when missing, without cutting an existing
/// one: `empty_file` does that once the caller knows the file may be emptied. The file is the
/// stream's own until it is closed, and after that while a `hold_file` hold on it lasts: null
/// when another run holds it. An existing regular file opens as other programs open it: on
/// Linux an open that meets another program's lease waits until that program gives it up; an
/// input this process holds is refused at once instead of waiting for its own lease. A FIFO
/// without a reader fails at once. Null on failure.
std::FILE* open_file_for_writing(std::string_view windows_path);

/// True when both streams are open on one file: the same device and inode, or on Windows the
/// same volume serial number and file id. False when either cannot be asked, or when the file
/// system gives no id.
bool same_file(std::FILE* first, std::FILE* second);

/// True when the stream is open on the very file, on a disk, that standard output writes to
/// (`quibrel > Mod347_ok.txt`): the run's messages would land in the middle of its data.
bool is_standard_output_file(std::FILE* stream);

/// One state of a file: its size and a time that moves with every write (on Linux the change
/// time, which attribute changes move too; on Windows the last-write time). A file with the
/// same version at two moments was not written between them, as far as the file system's time
/// stamps tell: coarse ones (whole seconds, say) miss a rewrite of the same size within one tick.
struct FileVersion {
  std::int64_t size = -1;  ///< -1 when it could not be asked
  std::int64_t change_time = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

/// The version of the stream's file now; size -1 when it cannot be asked.
FileVersion file_version(std::FILE* stream);

// The input, held while it is read.
//
// On Windows the share mode of the open keeps every writer out until the stream is closed.
// On Linux, where the file system keeps leases itself (a local one: ext2/3/4, XFS, Btrfs,
// tmpfs...), the open takes a read lease: any other open of the file for writing, also one
// that writes nothing, and any truncation break it. The lease is given back the moment it
// breaks (a real-time signal's handler does it and records the break), so that the writer
// waits milliseconds, and the input then counts as changed. Where the file system cannot tell
// (NFS, SMB/CIFS, 9p as WSL's /mnt/c, FUSE, any type not known to be local) or no lease is
// granted (a file of another user), only the size and change time can show a change.

/// True when the input opened by `open_regular_file_for_reading` is still the version found
/// right after its open, `opened`: on Linux, with a lease held until now on a file system that
/// keeps leases itself, no program opened it for writing or cut it, and its size is as it was
/// (a change of its mode, owner or links alone is no change); elsewhere, and on Windows, its
/// size and change time are as they were (and no lease that was granted broke).
bool input_unchanged(std::FILE* stream, const FileVersion& opened);

/// Ends the hold that `open_regular_file_for_reading` took on the stream's file: a lease still
/// held is given back. Called once the input has ended and before the stream is closed; does
/// nothing for a stream that holds nothing.
void release_input(std::FILE* stream);

/// Cuts a file on a disk to length 0 through the stream's own handle. Devices, pipes and the
/// like hold nothing to cut and succeed. False when the file could not be cut.
bool empty_file(std::FILE* stream);

/// Pushes the bytes written to the stream's file to stable storage. An output that cannot be
/// flushed by its nature (a device, a pipe) succeeds. False when the system reports a loss.
bool flush_to_storage(std::FILE* stream);

/// Reads up to `capacity` bytes into `buffer`. Returns how many were read, 0 at the end of the
/// file, or -1 after a read error.
std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity);

/// Buffered write of `size` bytes, without per-call locking where the C library allows it.
/// Returns how many bytes were stored.
std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size);

/// A second hold on the file that a writing stream has open, which outlasts the stream's close
/// and keeps the file the run's own until it is let go: on Linux a duplicate of the descriptor,
/// which shares its lock; on Windows a duplicate of the handle, which shares its share modes and
/// its delete access. `kNoHold` when none is held.
using FileHold = std::intptr_t;
inline constexpr FileHold kNoHold = -1;

/// Takes a hold on the file the stream writes; `kNoHold` when the system gives none.
FileHold hold_file(std::FILE* stream);

/// True when the path names the held file now, following links as an open does: an output that
/// is a link to a device or to a file elsewhere still names the file written. False when
/// another program has renamed or moved a file over the path, or removed it.
bool path_names_held_file(std::string_view windows_path, FileHold hold);

/// Discards the file this stream wrote, through the hold, and lets the hold go. The file is cut
/// to length 0 first, so that where it cannot be deleted an empty file remains, never a partial
/// copy. Then it is deleted, and nothing else: on Windows through the hold itself (the file
/// goes when its last handle closes), where the open got delete access; on Linux by its path,
/// and only while the path still names the held file. False when it could not be cut or
/// deleted.
bool discard_held_file(std::string_view windows_path, FileHold hold);

/// Lets the hold go; the last one on a file releases it to other programs.
void release_hold(FileHold hold);

}  // namespace quibrel::platform
