#include "platform/file_identity.h"

#include <algorithm>

namespace quibrel::platform {
namespace {

/// One handle's identity as compared: which query gave it, the volume and the id.
struct Identity {
  enum class Source { None, Wide, Narrow } source = Source::None;
  std::uint64_t volume_serial = 0;
  std::array<std::uint8_t, 16> id{};
  friend bool operator==(const Identity&, const Identity&) = default;
};

/// The 128-bit id where the system gives it (the 64-bit index is not unique on ReFS), else the
/// 64-bit index; a handle that answered neither query has none.
Identity identity_of(const FileIdAnswers& answers) {
  if (answers.has_wide) {
    return {Identity::Source::Wide, answers.wide_volume_serial, answers.wide_id};
  }
  if (!answers.has_narrow) return {};
  Identity identity{Identity::Source::Narrow, answers.narrow_volume_serial, {}};
  for (std::size_t byte = 0; byte < 8; ++byte) {
    identity.id[byte] = static_cast<std::uint8_t>(answers.file_index >> (8 * byte));
  }
  return identity;
}

/// An id of zeros is what a file system without ids answers; all ones is FILE_INVALID_FILE_ID.
/// For the 64-bit index only its own 8 bytes count.
bool is_real_id(const Identity& identity) {
  const auto end = identity.id.begin() + (identity.source == Identity::Source::Wide ? 16 : 8);
  const auto all = [&](std::uint8_t value) {
    return std::all_of(identity.id.begin(), end, [value](std::uint8_t b) { return b == value; });
  };
  return identity.source != Identity::Source::None && !all(0x00) && !all(0xFF);
}

}  // namespace

bool same_file_identity(const FileIdAnswers& first, const FileIdAnswers& second) {
  const Identity one = identity_of(first);
  const Identity other = identity_of(second);
  return is_real_id(one) && is_real_id(other) && one == other;
}

}  // namespace quibrel::platform
