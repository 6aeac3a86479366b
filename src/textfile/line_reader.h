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

/// What ended a reader's input, once it has ended.
enum class InputEnd {
  None,    ///< not ended yet
  Source,  ///< the source had no more bytes
  CtrlZ,   ///< a Ctrl-Z byte; the source's bytes after it are left unread
  Failed,  ///< a read error, or lack of memory for a line
};

/// Some bytes of a line, in the order they stand in it. `bytes` shows them where the reader
/// holds them, until the next call on the reader.
struct LinePiece {
  std::string_view bytes;
  bool ends_line = false;  ///< set on the line's last piece
};

/// Splits a byte source into lines under the text-mode rules: CR LF is one line end, LF ends a
/// line, the first Ctrl-Z ends the input, a CR directly before a line's LF and a CR that is the
/// last byte of the input are dropped; every other byte, NUL and lone CR included, is data.
/// Lines never depend on how the source splits its bytes.
///
/// A line can be read in pieces, or as far as its first bytes with the rest skipped, so that
/// no line is ever held whole: memory stays the same whatever the lines' length. Every read
/// returns false when a read error, or lack of memory for what it keeps, cut the line short;
/// the input ends there, and reads after that find its end.
class LineReader {
 public:
  /// The size of every read from the source.
  static constexpr std::size_t kBufferSize = 8192;

  explicit LineReader(ByteSource& source) : source_(source) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  /// True when no byte is left to read: at the end of the input, after a Ctrl-Z, or after a
  /// read error.
  bool at_end();
  /// Delivers the next piece of the current line, without its line end: the buffered bytes up
  /// to the line's end or to the end of the buffer. At the end of the input, an empty piece
  /// that ends the line.
  bool read_piece(LinePiece& piece);
  /// Reads the next line and shows its first `limit` bytes (all of it when it is shorter); the
  /// rest is skipped as it is read. `line` shows those bytes in the reader's buffer when they
  /// lie there whole, and otherwise shows `kept`, which then holds them and never more. The
  /// view lasts until the next call on the reader or the next change of `kept`.
  bool read_line_prefix(std::string& kept, std::string_view& line, std::size_t limit);
  /// Replaces `line` with the whole next line; empty at the end of the input. On a false
  /// return, `line` keeps what was read of it.
  bool read_line(std::string& line);

  /// What ended the input: None until the reader has met its end (it may still hold bytes
  /// before a Ctrl-Z to deliver).
  InputEnd end() const { return ended_; }

 private:
  /// CR bytes that a piece can leave undecided at the end of the buffer: a CR followed by CR
  /// LF in the file is dropped with them.
  static constexpr std::size_t kMostHeld = 2;
  /// What a refill found.
  enum class Refill { Bytes, End, Failed };

  /// Refills the empty buffer behind the CR bytes held back, cut at the first Ctrl-Z.
  Refill fill();
  /// Takes the next line, without its line end, when the buffer holds it up to its LF.
  bool take_buffered_line(std::string_view& line);
  /// `read_line_prefix` for a line that the end of the buffered bytes cuts.
  bool read_cut_line_prefix(std::string& kept, std::string_view& line, std::size_t limit);
  /// Adds a piece's bytes to `kept` up to `limit` bytes in all; false when memory ran out.
  bool keep(std::string& kept, std::string_view bytes, std::size_t limit);

  ByteSource& source_;
  char buffer_[kMostHeld + kBufferSize];  // every read lands behind room for the held CR bytes
  std::size_t begin_ = kMostHeld;         // next byte to deliver
  std::size_t end_ = kMostHeld;           // one past the last byte fetched
  std::size_t held_ = 0;                  // CR bytes that ended the last piece but not yet its line
  InputEnd ended_ = InputEnd::None;       // what ended the input, once the reader met it
};

}  // namespace quibrel
