#include <windows.h>
// windows.h first: io.h and the C library headers below rely on its types.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/file.h"
#include "platform/file_identity.h"

namespace quibrel::platform {
namespace {

HANDLE handle_of(std::FILE* stream) {
  return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
}

/// True when the stream is a file on a disk, not a console, printer port, pipe or NUL.
bool is_disk_file(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  return handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) == FILE_TYPE_DISK;
}

/// Cuts a file on a disk to length 0 through the handle.
bool empty_disk_file(HANDLE handle) {
  return ::SetFilePointerEx(handle, LARGE_INTEGER{}, nullptr, FILE_BEGIN) != 0 &&
         ::SetEndOfFile(handle) != 0;
}

/// The FileIdInfo class and the layout of its answer, FILE_ID_INFO (Windows 8 and later),
/// written out here: the Windows 7 headers the build keeps to lack both, and Windows 7 refuses
/// the class.
constexpr auto kFileIdInfo = static_cast<FILE_INFO_BY_HANDLE_CLASS>(18);
struct WideFileId {
  ULONGLONG volume_serial;
  BYTE id[16];
};

/// What the system answers about the handle's file: the 128-bit id where it gives one, and the
/// 64-bit file index. `same_file_identity` decides from them.
FileIdAnswers id_answers_of(HANDLE handle) {
  FileIdAnswers answers;
  WideFileId wide{};
  if (::GetFileInformationByHandleEx(handle, kFileIdInfo, &wide, sizeof wide) != 0) {
    answers.has_wide = true;
    answers.wide_volume_serial = wide.volume_serial;
    std::memcpy(answers.wide_id.data(), wide.id, sizeof wide.id);
  }
  BY_HANDLE_FILE_INFORMATION narrow{};
  if (::GetFileInformationByHandle(handle, &narrow) != 0) {
    answers.has_narrow = true;
    answers.narrow_volume_serial = narrow.dwVolumeSerialNumber;
    answers.file_index = (ULONGLONG{narrow.nFileIndexHigh} << 32) | narrow.nFileIndexLow;
  }
  return answers;
}

/// True when both handles are open on one file: the same volume serial number and file id.
bool same_file(HANDLE first, HANDLE second) {
  return same_file_identity(id_answers_of(first), id_answers_of(second));
}

/// A C library stream over the handle, which it then owns, opened with the C library's FLAGS
/// and MODE; null (and the handle closed) when the library refuses it.
std::FILE* stream_of(HANDLE handle, int flags, const char* mode) {
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = ::_fdopen(fd, mode);
  if (stream == nullptr) ::_close(fd);
  return stream;
}

/// The path for the wide file calls: the bytes are UTF-8, so a folder named with accents (the
/// user's own, or a temporary folder under it) opens whatever the system's ANSI code page. Empty,
/// a name no file has, when the bytes are not UTF-8 or there is no memory for it.
std::wstring wide_path(std::string_view windows_path) noexcept {
  const std::string path = native_path(windows_path);
  const int size = static_cast<int>(path.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, nullptr, 0);
  if (length <= 0) return {};
  try {
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), size, wide.data(), length);
    return wide;
  } catch (const std::bad_alloc&) {
    return {};
  }
}

/// True when the path names the file open on `input` (null for none). The path is opened for
/// its attributes only, which no share mode refuses.
bool names_file_of(const std::wstring& path, std::FILE* input) {
  if (input == nullptr) return false;
  const HANDLE named = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  const bool same = same_file(named, handle_of(input));
  ::CloseHandle(named);
  return same;
}

/// The path opened for writing, a missing file created: `created` tells which, from the open
/// itself (OPEN_ALWAYS answers ERROR_ALREADY_EXISTS for a file that stood there), so that no
/// other program's file can come or go between a look and the open. With delete access where
/// it can be had.
HANDLE open_output_handle(const std::wstring& path, bool& created) {
  constexpr DWORD kAccess = GENERIC_WRITE | FILE_READ_ATTRIBUTES;
  HANDLE handle = ::CreateFileW(path.c_str(), kAccess | DELETE, FILE_SHARE_READ, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD error = ::GetLastError();
  if (handle == INVALID_HANDLE_VALUE &&
      (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)) {
    handle = ::CreateFileW(path.c_str(), kAccess, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    error = ::GetLastError();
  }
  created = handle != INVALID_HANDLE_VALUE && error != ERROR_ALREADY_EXISTS;
  return handle;
}

}  // namespace

std::string native_path(std::string_view windows_path) noexcept {
  std::string path;
  try {
    path.assign(windows_path);
  } catch (const std::bad_alloc&) {
    return {};
  }
  for (char& byte : path) {
    if (byte == '/') byte = '\\';
  }
  return path;
}

// Sharing reads only: while another program has the file open for writing (the export still
// being written) the open fails with a sharing violation, and while the stream is open no
// program can open the file for writing, delete it or rename it. A folder does not open
// without FILE_FLAG_BACKUP_SEMANTICS; devices and pipes do, and are turned away here.
std::FILE* open_regular_file_for_reading(std::string_view windows_path) {
  std::FILE* stream =
      stream_of(::CreateFileW(wide_path(windows_path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                _O_RDONLY, "rb");
  if (stream != nullptr && !is_disk_file(stream)) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

// OPEN_ALWAYS creates a missing file, and tells the hold so: the file is then the run's own.
// An existing file opens as it is, its attributes included: a hidden or system file stays so
// (CREATE_ALWAYS, as fopen "wb" uses, is refused for such a file).
// Sharing reads only: a second run, or any other writer, fails its open until the stream and
// its hold are closed, while a viewer that shares writes and deletion still reads; no program
// can delete the file or rename another over it meanwhile.
// FILE_READ_ATTRIBUTES: GetFileInformationByHandle, which `is_standard_output_file` uses on this
// handle for the volume serial number and the file index, reads the file's basic information,
// and Windows gives that only to a handle opened with this right; GENERIC_WRITE does not hold
// it. DELETE lets `abandon_output` delete the file through the handle. Where it cannot be had (a
// folder that lets the user write but not delete, or a viewer that shares writes but not
// deletion) an existing file opens without it, and an abandon then leaves it empty.
std::FILE* open_file_for_writing(std::string_view windows_path, std::FILE* input,
                                 OutputHold& hold) {
  hold = {};
  const std::wstring path = wide_path(windows_path);
  if (names_file_of(path, input)) return nullptr;
  bool created = false;
  const HANDLE handle = open_output_handle(path, created);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  hold.handle = reinterpret_cast<std::intptr_t>(handle);
  hold.regular = ::GetFileType(handle) == FILE_TYPE_DISK;
  hold.created = created && hold.regular;  // a device's open answers no ERROR_ALREADY_EXISTS
  HANDLE duplicate = nullptr;
  const HANDLE process = ::GetCurrentProcess();
  std::FILE* stream = nullptr;
  if (::DuplicateHandle(process, handle, process, &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS) !=
      0) {
    stream = stream_of(duplicate, _O_WRONLY, "wb");
  }
  if (stream == nullptr) abandon_output(windows_path, hold);
  return stream;
}

// Only a file on a disk counts: the console, a pipe or NUL mixes nothing that anyone keeps.
bool is_standard_output_file(std::FILE* stream) {
  const HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  return is_disk_file(stream) && output != nullptr && output != INVALID_HANDLE_VALUE &&
         ::GetFileType(output) == FILE_TYPE_DISK && same_file(handle_of(stream), output);
}

// The last-write time moves with every write, also one that leaves the size as it was; the
// input's share mode keeps writers out anyway. The change time is not compared: it moves also
// when a backup program or an antivirus clears the archive attribute, which changes no byte.
FileVersion file_version(std::FILE* stream) {
  const HANDLE handle = handle_of(stream);
  LARGE_INTEGER size{};
  FILE_BASIC_INFO basic{};
  if (::GetFileSizeEx(handle, &size) == 0 ||
      ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) == 0) {
    return {};
  }
  return {.size = size.QuadPart,
          .change_time = basic.LastWriteTime.QuadPart,
          .modify_time = basic.LastWriteTime.QuadPart};
}

// Writers are kept out by the share mode: only another program's change that needs no open
// for writing (an attribute) can move the version.
bool input_unchanged(std::FILE* stream, const FileVersion& opened) {
  return opened.size >= 0 && file_version(stream) == opened;
}

// The share mode holds until the stream is closed.
void release_input(std::FILE* /*stream*/) {}

// NUL, the console and pipes hold nothing to flush, and FlushFileBuffers refuses some of them.
bool flush_to_storage(std::FILE* stream) {
  return !is_disk_file(stream) || ::FlushFileBuffers(handle_of(stream)) != 0;
}

std::ptrdiff_t read_bytes(std::FILE* stream, char* buffer, std::size_t capacity) {
  const std::size_t count = std::fread(buffer, 1, capacity, stream);
  if (count == 0 && std::ferror(stream) != 0) return -1;
  return static_cast<std::ptrdiff_t>(count);
}

std::size_t write_bytes(std::FILE* stream, const char* bytes, std::size_t size) {
  return std::fwrite(bytes, 1, size, stream);
}

// Only a file on a disk holds bytes to cut; NUL, a pipe or a printer port is never counted as
// emptied, and an abandon leaves it alone.
bool empty_output(OutputHold& hold) {
  if (!hold.regular) return true;
  if (!empty_disk_file(reinterpret_cast<HANDLE>(hold.handle))) return false;
  hold.emptied = true;
  return true;
}

// The share modes keep every other writer out: the run's own size is all there is to note.
void stamp_output(OutputHold& hold, std::int64_t size) {
  hold.stamped_size = size;
}

// While the hold is open, its share modes keep every other program from deleting or renaming
// the file, or renaming another over its path: the path names the held file.
bool path_names_output(std::string_view, const OutputHold& hold) {
  return hold.handle != -1;
}

// Deleted through the hold, not by its path after the hold is let go: no other program, and no
// second run, can have its own file at the path by then. The file goes when the hold, its last
// handle, is closed.
bool abandon_output(std::string_view, OutputHold& hold) {
  if (hold.handle == -1) return false;
  bool abandoned = true;
  if (hold.created || hold.emptied) {
    const bool emptied = empty_output(hold);
    FILE_DISPOSITION_INFO disposition{.DeleteFile = TRUE};
    abandoned =
        emptied && hold.regular &&
        ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(hold.handle), FileDispositionInfo,
                                     &disposition, sizeof disposition) != 0;
  }
  release_output(hold);
  return abandoned;
}

void release_output(OutputHold& hold) {
  if (hold.handle != -1) ::CloseHandle(reinterpret_cast<HANDLE>(hold.handle));
  hold.handle = -1;
}

}  // namespace quibrel::platform
