#pragma once

#include <array>
#include <cstdint>

// Whether two open handles name one file, decided from what Windows answers about each. The
// decision is plain data in, plain data out, so that a table of cases tests it in every build:
// the cases that matter (ReFS, where the 64-bit index is not unique; file systems that give no
// id) cannot be shown under Wine.
namespace quibrel::platform {

/// What the two Windows queries of one handle answered.
struct FileIdAnswers {
  /// GetFileInformationByHandleEx(FileIdInfo), Windows 8 and later: the 64-bit volume serial
  /// number and the 128-bit file id.
  bool has_wide = false;
  std::uint64_t wide_volume_serial = 0;
  std::array<std::uint8_t, 16> wide_id{};
  /// GetFileInformationByHandle: the 32-bit volume serial number and the 64-bit file index.
  bool has_narrow = false;
  std::uint32_t narrow_volume_serial = 0;
  std::uint64_t file_index = 0;
};

/// True when the answers show one file: the 128-bit ids where both handles have one, the 64-bit
/// index only where neither has, always with the volume serial number. An id of all zeros or
/// all ones (FILE_INVALID_FILE_ID) is no identity, and a 128-bit id never equals a 64-bit one:
/// such answers are never "the same file".
bool same_file_identity(const FileIdAnswers& first, const FileIdAnswers& second);

}  // namespace quibrel::platform
