// Feeds arbitrary bytes to the line reader through a source that hands them out in arbitrary
// chunks, and checks every line and every at_end answer against the plain model.
//
// Input layout: byte 0 holds the flags; its low four bits give how many chunk-size bytes follow
// (none: every read gets all it asks for); the rest is the file. The flag bits above choose a
// failing end, a repeated at_end, and the way lines are read: whole, in pieces, or as far as
// their first 299 or 7 bytes.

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
constexpr int kWayShift = 6;               // the top two bits: the way lines are read

enum class Way { Whole, Pieces, Prefix299, Prefix7 };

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

/// Reads one line into `line` the given way. `kept` lasts across lines, as the channel keeps
/// it, and never holds more than the prefix.
bool read_next(quibrel::LineReader& reader, Way way, std::string& kept, std::string& line) {
  if (way == Way::Whole) return reader.read_line(line);
  if (way == Way::Pieces) {
    line.clear();
    quibrel::LinePiece piece;
    bool whole = true;
    do {
      whole = reader.read_piece(piece) && whole;
      require(piece.bytes.size() <= quibrel::LineReader::kBufferSize + 2, "piece too long");
      line.append(piece.bytes);
    } while (!piece.ends_line);
    return whole;
  }
  const std::size_t limit = way == Way::Prefix299 ? 299 : 7;
  std::string_view view;
  const bool whole = reader.read_line_prefix(kept, view, limit);
  require(kept.size() <= limit && view.size() <= limit, "more kept than the prefix");
  line.assign(view);
  return whole;
}

/// What the way delivers of the model's line.
std::string expected_of(const std::string& line, Way way) {
  if (way == Way::Prefix299) return line.substr(0, 299);
  if (way == Way::Prefix7) return line.substr(0, 7);
  return line;
}

/// A clean end: every line as the model says, at_end false before each and true after the last,
/// and reads past the end give empty lines.
void check_clean_end(quibrel::LineReader& reader, const std::vector<std::string>& expected,
                     bool ask_twice, Way way) {
  std::string line = "stale";
  std::string kept = "stale";
  for (const std::string& want : expected) {
    require(!reader.at_end(), "at_end true while a line is left");
    if (ask_twice) require(!reader.at_end(), "at_end changed its answer");
    require(read_next(reader, way, kept, line), "read failed on a clean source");
    require(line == expected_of(want, way), "line differs from the model");
  }
  require(reader.at_end(), "at_end false after the last line");
  require(read_next(reader, way, kept, line) && line.empty(),
          "read past the end gave a non-empty line");
  require(reader.at_end(), "end state lost");
}

/// A source that fails where it would end: every line that had its line end comes out whole;
/// a last line without one is reported cut short, holding the start of the model's line; then
/// the input ends. Before a Ctrl-Z the source's end is never reached.
void check_failed_end(quibrel::LineReader& reader, const std::vector<std::string>& expected,
                      std::size_t ended, bool ctrl_z, Way way) {
  std::string line;
  std::string kept;
  std::size_t index = 0;
  while (!reader.at_end()) {
    require(index < expected.size(), "more lines than the model");
    const bool whole = read_next(reader, way, kept, line);
    const std::string want = expected_of(expected[index], way);
    require(whole == (ctrl_z || index < ended), "cut short where the model is not, or not");
    require(whole ? line == want : want.compare(0, line.size(), line) == 0,
            "line differs from the model");
    ++index;
  }
  require(index == expected.size(), "fewer lines than the model");
  require(read_next(reader, way, kept, line) && line.empty(), "read past the failure");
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
  const auto way = static_cast<Way>(flags >> kWayShift);
  if ((flags & kFailAtEnd) != 0) {
    check_failed_end(reader, expected, quibrel::fuzz::model_ended_lines(file),
                     file.find('\x1A') != std::string_view::npos, way);
  } else {
    check_clean_end(reader, expected, (flags & kAskTwice) != 0, way);
  }
  return 0;
}
