#include "textfile/line_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace quibrel {
namespace {

constexpr char kCtrlZ = 0x1A;

/// The text of a line that ended at an LF. Text mode turns the file's CR LF into LF, and a CR
/// still standing before that LF is part of the line end too: up to two CR bytes go.
std::string_view without_line_end(std::string_view text) {
  for (int dropped = 0; dropped < 2 && !text.empty() && text.back() == '\r'; ++dropped) {
    text.remove_suffix(1);
  }
  return text;
}

/// The text of a line that ended with the input: a CR as the input's last byte is dropped.
std::string_view without_final_cr(std::string_view text) {
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  return text;
}

/// How many CR bytes end `text`, counting no further than `most`.
std::size_t final_crs(std::string_view text, std::size_t most) {
  std::size_t count = 0;
  while (count < most && count < text.size() && text[text.size() - 1 - count] == '\r') ++count;
  return count;
}

}  // namespace

// Every read fills the same 8192 bytes; the CR bytes held back from the last piece go directly
// in front of them, so that the line end rules see them beside the bytes that follow. The
// first Ctrl-Z cuts the buffer there and ends the input, so the line scan never looks for it.
// A read error drops the held bytes: the line is cut short anyway.
LineReader::Refill LineReader::fill() {
  if (ended_ != InputEnd::None) return Refill::End;
  const std::ptrdiff_t count = source_.read(buffer_ + kMostHeld, kBufferSize);
  begin_ = kMostHeld - held_;
  end_ = kMostHeld;
  std::memset(buffer_ + begin_, '\r', held_);
  held_ = 0;
  if (count <= 0) {
    ended_ = count < 0 ? InputEnd::Failed : InputEnd::Source;
    if (count < 0) begin_ = end_;
    return count < 0 ? Refill::Failed : begin_ < end_ ? Refill::Bytes : Refill::End;
  }
  end_ += static_cast<std::size_t>(count);
  if (const void* ctrl_z = std::memchr(buffer_ + kMostHeld, kCtrlZ, end_ - kMostHeld)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - buffer_);
    ended_ = InputEnd::CtrlZ;
  }
  return begin_ < end_ ? Refill::Bytes : Refill::End;
}

bool LineReader::at_end() {
  return begin_ == end_ && fill() != Refill::Bytes;
}

// The one scan for a line end: a line that lies in the buffer up to its LF is taken whole.
bool LineReader::take_buffered_line(std::string_view& line) {
  const std::string_view buffered(buffer_ + begin_, end_ - begin_);
  const void* lf = std::memchr(buffered.data(), '\n', buffered.size());
  if (lf == nullptr) return false;
  const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - buffered.data());
  begin_ += length + 1;
  line = without_line_end(buffered.substr(0, length));
  return true;
}

// A piece ends at the line's LF, or at the end of the buffered bytes. There, up to two CR
// bytes are held back until the next refill shows whether a line end follows them.
bool LineReader::read_piece(LinePiece& piece) {
  piece.ends_line = true;
  if (begin_ == end_) {
    const Refill refill = fill();
    if (refill != Refill::Bytes) {
      piece.bytes = {};
      return refill == Refill::End;
    }
  }
  if (take_buffered_line(piece.bytes)) return true;
  const std::string_view buffered(buffer_ + begin_, end_ - begin_);
  begin_ = end_;
  if (ended_ != InputEnd::None) {
    piece.bytes = without_final_cr(buffered);
    return true;
  }
  held_ = final_crs(buffered, kMostHeld);
  piece.bytes = buffered.substr(0, buffered.size() - held_);
  piece.ends_line = false;
  return true;
}

// Lack of memory ends the input as a read error would: the line cannot be delivered.
bool LineReader::keep(std::string& kept, std::string_view bytes, std::size_t limit) {
  try {
    kept.append(bytes.substr(0, limit - kept.size()));
  } catch (const std::bad_alloc&) {
    begin_ = end_;
    held_ = 0;
    ended_ = InputEnd::Failed;
    return false;
  }
  return true;
}

// Most lines lie whole in the buffer and are shown where they are; only the kept bytes of a
// line that the end of the buffer cuts are copied, piece by piece, into `kept`.
bool LineReader::read_line_prefix(std::string& kept, std::string_view& line, std::size_t limit) {
  if (begin_ == end_) {
    const Refill refill = fill();
    if (refill != Refill::Bytes) {
      line = {};
      return refill == Refill::End;
    }
  }
  if (!take_buffered_line(line)) return read_cut_line_prefix(kept, line, limit);
  if (line.size() > limit) line.remove_suffix(line.size() - limit);
  return true;
}

bool LineReader::read_cut_line_prefix(std::string& kept, std::string_view& line,
                                      std::size_t limit) {
  kept.clear();
  LinePiece piece;
  bool whole = read_piece(piece);
  // A failed read ends the line too: its piece is empty and ends it.
  while (keep(kept, piece.bytes, limit)) {
    if (piece.ends_line) {
      line = kept;
      return whole;
    }
    whole = read_piece(piece);
  }
  line = kept;
  return false;
}

bool LineReader::read_line(std::string& line) {
  std::string_view view;
  const bool whole = read_line_prefix(line, view, std::string::npos);
  if (view.empty()) {
    line.clear();
  } else if (view.data() != line.data()) {
    line.assign(view);
  }
  return whole;
}

}  // namespace quibrel
