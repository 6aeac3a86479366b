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

/// A writing open's own hold on its file, taken with the open and kept past the stream's
/// close until `abandon_output` or `release_output` lets it go: the file stays the run's own
/// meanwhile (on Linux a second descriptor of the open, which shares its lock; on Windows a
/// second handle, which shares its share modes and delete access). It records what the run
/// itself knows of the file, against which its path is checked at the end.
struct OutputHold {
  std::intptr_t handle = -1;  ///< -1 when none is held
  bool created = false;       ///< the open created the file: no earlier file stood there
  bool emptied = false;       ///< the run cut the file: its earlier bytes are gone
  bool regular = false;       ///< a file on a disk, whose size and time stamps mean something
  std::uint64_t device = 0;   ///< the file's identity, read fresh at the open (Linux)
  std::uint64_t inode = 0;
  std::int64_t stamped_size = 0;  ///< the size the run knew at its last `stamp_output`
  std::int64_t modify_time = 0;   ///< the modification time read fresh at that stamp
};

/// Opens the file for binary writing without cutting it: `empty_output` does that once the
/// caller knows the file may be emptied. A missing file is created exclusively, so that the
/// hold knows the file is the run's own; an existing one opens as other programs open it: on
/// Linux an open that meets another program's lease waits until that program gives it up. The
/// file is the stream's own, and the hold's after the stream's close: null when another run
/// holds it. Null too when the path names the file of `input` (a reading stream of this
/// process, or null), checked before the output is opened: on Linux that open would wait for
/// the run's own lease, and the output's emptying would destroy the input. A FIFO without a
/// reader fails at once. On failure nothing is left: a file the open created is removed again.
std::FILE* open_file_for_writing(std::string_view windows_path, std::FILE* input, OutputHold& hold);

/// Cuts the output to length 0 through the hold; devices, pipes and the like hold nothing to
/// cut and succeed. False when the file could not be cut.
bool empty_output(OutputHold& hold);

/// Records, fresh from the file system, the output's modification time now that the run has
/// written SIZE bytes to it and flushed them: what its path must still show at the end.
void stamp_output(OutputHold& hold, std::int64_t size);

/// True when the path names the run's output as the run knows it, read fresh from the file
/// system: on Linux the file it opened, with the size and modification time of its last stamp;
/// on Windows the share modes keep every other program from renaming a file over it meanwhile.
/// False when another program renamed or moved a file over the path, or removed it. The
/// descriptor's own attributes are not asked: on a file system that the kernel cannot watch
/// (FUSE, say) the old descriptor can report the new file at the path.
bool path_names_output(std::string_view windows_path, const OutputHold& hold);

/// Abandons the output and lets the hold go: a file that the run created or emptied is cut to
/// length 0 through the hold, so that where it cannot be deleted an empty file remains, never a
/// partial copy, and then deleted, never another program's file that now stands at its path
/// (on Linux by its path while the path still shows the file as the run knows it, and a file
/// created through a link to a missing file by the name the link names, the link left as it
/// was; on Windows through the hold itself, where the open got delete access). An earlier file
/// that the run did not cut stays as it was. False when a file of the run's could not be cut
/// or deleted.
bool abandon_output(std::string_view windows_path, OutputHold& hold);

/// Lets the hold go; the last handle on a file releases it to other programs.
void release_output(OutputHold& hold);

/// True when the stream is open on the very file, on a disk, that standard output writes to
/// (`quibrel > Mod347_ok.txt`): the run's messages would land in the middle of its data.
bool is_standard_output_file(std::FILE* stream);

/// One state of a file, read fresh from the file system (on a network or FUSE file system, not
/// what the kernel kept of it): its size, a time that moves with every write (on Linux the
/// change time, which attribute changes move too; on Windows the last-write time), and the
/// modification time, which a write moves and a change of mode, owner or links does not. A file
/// with the same version at two moments was not written between them, as far as the file
/// system's time stamps tell: coarse ones (whole seconds, say) miss a rewrite of the same size
/// within one tick.
struct FileVersion {
  std::int64_t size = -1;  ///< -1 when it could not be asked
  std::int64_t change_time = 0;
  std::int64_t modify_time = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

/// The version of the stream's file now; size -1 when it cannot be asked.
FileVersion file_version(std::FILE* stream);

// The input, held while it is read.
//
// On Windows the share mode of the open keeps every writer out until the stream is closed.
// On Linux, where the file system sees every writer itself (a local one: ext2/3/4, XFS, Btrfs,
// tmpfs...), the open takes a read lease: any other open of the file for writing, also one
// that writes nothing, and any truncation break it. The lease is given back the moment it
// breaks (a real-time signal's handler does it and records the break), so that the writer
// waits milliseconds, and the input then counts as changed. A run that gets no lease (a file
// of another user: only the owner may take one) watches the file instead (inotify), from the
// open to the end of the input: every write, truncation and close after writing shows. Where
// the file system cannot tell (NFS, SMB/CIFS, 9p as WSL's /mnt/c, FUSE, any type not known to
// be local), or no watch can be had either, only the size and change time, read fresh, can
// show a change.

/// True when the input opened by `open_regular_file_for_reading` is still the version found
/// right after its open, `opened`, and its size is as it was: on Linux, on a file system that
/// sees every writer, with a lease held until now no program opened it for writing or cut it,
/// and with a watch no program wrote it and its modification time is as it was (a change of
/// its mode, owner or links alone is no change either way); elsewhere, and on Windows, its
/// change time is as it was too (and no lease that was granted broke).
bool input_unchanged(std::FILE* stream, const FileVersion& opened);

/// Ends the hold that `open_regular_file_for_reading` took on the stream's file: a lease still
/// held is given back, a watch ended. Called once the input has ended and before the stream is
/// closed; does nothing for a stream that holds nothing.
void release_input(std::FILE* stream);

/// Pushes the bytes written to the stream's file to stable storage. An output that cannot be
/// flushed by its nature (a device, a pipe) succeeds. False when the system reports a loss.
bool flush_to_storage(std::FILE* stream);

/// Reads up to `capacity` bytes into `buffer`. Returns how many were read, 0 at the end of the
/// file, or -1 after a read error.
std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity);

/// Buffered write of `size` bytes, without per-call locking where the C library allows it.
/// Returns how many bytes were stored.
std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size);

}  // namespace quibrel::platform
