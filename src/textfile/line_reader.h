#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quibrel {

/// Where a reader's bytes come from: a file on the system, or a test's bytes.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  /// Stores up to `capacity` bytes in `buffer`. Returns how many were stored, 0 at the end of
  /// the input, or -1 after a read error.
  virtual std::ptrdiff_t read(char* buffer, std::size_t capacity) = 0;
};

/// Splits a byte source into lines under the text-mode rules: CR LF is one line end, LF ends a
/// line, the first Ctrl-Z ends the input, a CR directly before a line's LF and a CR that is the
/// last byte of the input are dropped; every other byte, NUL and lone CR included, is data.
/// Lines never depend on how the source splits its bytes.
class LineReader {
 public:
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(ByteSource& source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// True when no byte is left to read: at the end of the input, after a Ctrl-Z, or after a
  /// failure.
  bool at_end();
  /// Replaces `line` with the next line, without its line end; empty at the end of the input.
  /// Returns false when the line could not be read whole (a read error, or no memory for it);
  /// the input ends there and `line` keeps what was read of it.
  bool read_line(std::string& line);
  /// Reads the next line as `read_line` does, without copying it where that can be avoided:
  /// `line` shows the line in the reader's own buffer when it lies there whole, and otherwise
  /// shows `spill`, which then holds the line. The view lasts until the next call on the reader
  /// or the next change of `spill`.
  bool read_line(std::string& spill, std::string_view& line);
  /// True once a read error or a memory failure cut the input short.
  bool failed() const { return failed_; }

 private:
  /// Refills the empty buffer, cut at the first Ctrl-Z; false when no byte is left.
  bool fill();
  /// The next LF among the buffered bytes, or null.
  const char* find_line_end() const;
  /// Gathers a line that runs past the buffered bytes in `spill`, piece by piece.
  bool read_spilled_line(std::string& spill, bool failed_before);
  /// Moves `length` buffered bytes to the end of the line; false when memory for them ran out.
  bool take_piece(std::string& line, std::size_t length);
  /// Ends the input, as a failure when `failed` is set.
  void stop(bool failed);

  ByteSource& source_;
  char buffer_[kBufferSize];
  std::size_t begin_ = 0;  // next byte to deliver
  std::size_t end_ = 0;    // one past the last byte fetched
  bool finished_ = false;  // the source is exhausted, failed, or a Ctrl-Z was met
  bool failed_ = false;
};

}  // namespace quibrel
