// Feeds arbitrary bytes to the line reader through a source that hands them out in arbitrary
// chunks, and checks every line and every at_end answer against the plain model.
//
// Input layout: byte 0 holds the flags; its low four bits give how many chunk-size bytes follow
// (none: every read gets all it asks for); the rest is the file. The flag bits above choose a
// failing end, a repeated at_end, and reading lines as views rather than copies.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "line_model.h"
#include "textfile/line_reader.h"

namespace {

using quibrel::fuzz::require;

constexpr std::uint8_t kChunkCountMask = 0x0F;
constexpr std::uint8_t kFailAtEnd = 0x10;  // the source reports a read error instead of its end
constexpr std::uint8_t kAskTwice = 0x20;   // at_end is asked twice before every line
constexpr std::uint8_t kViews = 0x40;      // lines are read as views, with one spill string

/// Hands out the file's bytes in chunks whose sizes cycle through a list.
class ChunkedSource : public quibrel::ByteSource {
 public:
  ChunkedSource(std::string_view bytes, std::vector<std::size_t> sizes, bool fail_at_end)
      : bytes_(bytes), sizes_(std::move(sizes)), fail_at_end_(fail_at_end) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    require(capacity > 0, "read asked for no bytes");
    if (position_ == bytes_.size()) return fail_at_end_ ? -1 : 0;
    std::size_t count = std::min(capacity, bytes_.size() - position_);
    if (!sizes_.empty()) count = std::min(count, sizes_[next_size_++ % sizes_.size()]);
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }

 private:
  std::string_view bytes_;
  std::vector<std::size_t> sizes_;
  bool fail_at_end_;
  std::size_t position_ = 0;
  std::size_t next_size_ = 0;
};

/// Small sizes often, and now and then sizes around and beyond the reader's 8192-byte buffer.
std::size_t chunk_size(std::uint8_t code) {
  return code < 192 ? std::size_t{code} + 1 : std::size_t{code - 191u} * 256;
}

/// Reads one line into `line`, as a copy or through a view of the reader's buffer or `spill`.
bool read_next(quibrel::LineReader& reader, bool views, std::string& spill, std::string& line) {
  if (!views) return reader.read_line(line);
  std::string_view view;
  const bool whole = reader.read_line(spill, view);
  line.assign(view);
  return whole;
}

/// A clean end: every line as the model says, at_end false before each and true after the last,
/// and reads past the end give empty lines.
void check_clean_end(quibrel::LineReader& reader, const std::vector<std::string>& expected,
                     bool ask_twice, bool views) {
  std::string line = "stale";
  std::string spill = "stale";
  for (const std::string& want : expected) {
    require(!reader.at_end(), "at_end true while a line is left");
    if (ask_twice) require(!reader.at_end(), "at_end changed its answer");
    require(read_next(reader, views, spill, line), "read_line failed on a clean source");
    require(line == want, "line differs from the model");
  }
  require(reader.at_end(), "at_end false after the last line");
  require(read_next(reader, views, spill, line) && line.empty(),
          "read past the end gave a non-empty line");
  require(reader.at_end() && !reader.failed(), "end state lost");
}

/// A source that fails where it would end: every line that had its line end comes out whole,
/// then the input ends and the failure is known.
void check_failed_end(quibrel::LineReader& reader, const std::vector<std::string>& expected,
                      std::size_t ended, bool ctrl_z, bool views) {
  std::string line;
  std::string spill;
  std::size_t index = 0;
  while (!reader.at_end()) {
    require(index < expected.size(), "more lines than the model");
    const bool whole = read_next(reader, views, spill, line);
    if (index < ended) require(whole && line == expected[index], "ended line differs");
    ++index;
  }
  require(index >= ended, "fewer lines than the model");
  if (!ctrl_z) require(reader.failed(), "read error not remembered");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t chunk_count = std::min<std::size_t>(flags & kChunkCountMask, size - 1);
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < chunk_count; ++i) sizes.push_back(chunk_size(data[1 + i]));
  const std::string_view file(reinterpret_cast<const char*>(data) + 1 + chunk_count,
                              size - 1 - chunk_count);

  const std::vector<std::string> expected = quibrel::fuzz::model_lines(file);
  ChunkedSource source(file, std::move(sizes), (flags & kFailAtEnd) != 0);
  quibrel::LineReader reader(source);
  const bool views = (flags & kViews) != 0;
  if ((flags & kFailAtEnd) != 0) {
    check_failed_end(reader, expected, quibrel::fuzz::model_ended_lines(file),
                     file.find('\x1A') != std::string_view::npos, views);
  } else {
    check_clean_end(reader, expected, (flags & kAskTwice) != 0, views);
  }
  return 0;
}
