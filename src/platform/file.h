#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace quibrel::platform {

/// The path on this system for a Windows path. On Windows it is the path itself; elsewhere the
/// drive form `X:\a\b` becomes `/mnt/x/a/b` (lower-case drive letter) and every backslash a slash.
std::string native_path(std::string_view windows_path);

/// Opens an existing regular file for binary reading. Returns null when the file is missing,
/// cannot be read, or is not a regular file (a directory, FIFO or device).
std::FILE* open_regular_file_for_reading(std::string_view windows_path);

/// Creates the file, or cuts an existing one to length 0, for binary writing. Null on failure.
std::FILE* open_file_for_writing(std::string_view windows_path);

/// Reads up to `capacity` bytes into `buffer`. Returns how many were read, 0 at the end of the
/// file, or -1 after a read error.
std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity);

/// Buffered write of `size` bytes, without per-call locking where the C library allows it.
/// Returns how many bytes were stored.
std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size);

/// Deletes the file. Returns false when it could not be deleted.
bool remove_file(std::string_view windows_path);

}  // namespace quibrel::platform
