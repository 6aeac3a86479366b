#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace quibrel::platform {

/// The path on this system for a Windows path. On Windows it is the path itself; elsewhere the
/// drive form `X:\a\b` becomes `/mnt/x/a/b` (lower-case drive letter) and every backslash a slash.
/// Empty, a name no file has, when there is no memory for it: the open or removal then fails.
std::string native_path(std::string_view windows_path) noexcept;

/// Opens an existing regular file for binary reading. Returns null when the file is missing,
/// cannot be read, or is not a regular file (a directory, FIFO or device), and when another
/// program has it open for writing (an export still being written). On Windows no program can
/// open the file for writing while the stream is open; on Linux `file_version` shows a change.
std::FILE* open_regular_file_for_reading(std::string_view windows_path);

/// Opens the file for binary writing, creating it when missing, without cutting an existing
/// one: `empty_file` does that once the caller knows the file may be emptied. The file is the
/// stream's own until it is closed: null when another run holds it. The open never waits: a
/// FIFO without a reader fails at once. Null on failure.
std::FILE* open_file_for_writing(std::string_view windows_path);

/// True when both streams are open on one file: the same device and inode, or on Windows the
/// same volume serial number and file id. False when either cannot be asked, or when the file
/// system gives no id.
bool same_file(std::FILE* first, std::FILE* second);

/// True when the stream is open on the very file, on a disk, that standard output writes to
/// (`quibrel > Mod347_ok.txt`): the run's messages would land in the middle of its data.
bool is_standard_output_file(std::FILE* stream);

/// One state of a file: its size and the time its content or attributes last changed. A file
/// with the same version at two moments was not written between them.
struct FileVersion {
  std::int64_t size = -1;  ///< -1 when it could not be asked
  std::int64_t change_time = 0;
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

/// The version of the stream's file now; size -1 when it cannot be asked.
FileVersion file_version(std::FILE* stream);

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

/// Deletes the file. Returns false when it could not be deleted.
bool remove_file(std::string_view windows_path);

}  // namespace quibrel::platform
