#include "textfile/line_reader.h"

#include <cstring>
#include <new>

namespace quibrel {
namespace {

constexpr char kCtrlZ = 0x1A;

/// Drops one CR from the end of the line, if it ends with one.
void drop_final_cr(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

/// The text of a line that ended at an LF. Text mode turns the file's CR LF into LF, and a CR
/// still standing before that LF is part of the line end too: up to two CR bytes go.
std::string_view without_line_end(std::string_view text) {
  for (int dropped = 0; dropped < 2 && !text.empty() && text.back() == '\r'; ++dropped) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

void LineReader::stop(bool failed) {
  begin_ = end_ = 0;
  finished_ = true;
  failed_ = failed_ || failed;
}

// Refills the empty buffer. The first Ctrl-Z cuts the buffer there and ends the input, so the
// line scan never has to look for it. Returns false when no byte is left.
bool LineReader::fill() {
  if (finished_) return false;
  const std::ptrdiff_t count = source_.read(buffer_, kBufferSize);
  if (count <= 0) {
    stop(count < 0);
    return false;
  }
  begin_ = 0;
  end_ = static_cast<std::size_t>(count);
  if (const void* ctrl_z = std::memchr(buffer_, kCtrlZ, end_)) {
    end_ = static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - buffer_);
    finished_ = true;
  }
  return begin_ < end_;
}

bool LineReader::at_end() {
  return begin_ == end_ && !fill();
}

const char* LineReader::find_line_end() const {
  return static_cast<const char*>(std::memchr(buffer_ + begin_, '\n', end_ - begin_));
}

// The one place where a line grows, so the one place where memory can run out: that ends the
// input as a read failure would.
bool LineReader::take_piece(std::string& line, std::size_t length) {
  try {
    line.append(buffer_ + begin_, length);
  } catch (const std::bad_alloc&) {
    stop(true);
    return false;
  }
  begin_ += length;
  return true;
}

bool LineReader::read_line(std::string& line) {
  std::string_view view;
  const bool whole = read_line(line, view);
  if (view.empty()) {
    line.clear();
  } else if (view.data() != line.data()) {
    line.assign(view);
  }
  return whole;
}

// Most lines lie whole in the buffer and are shown where they are; only a line cut by the end
// of the buffered bytes is copied, piece by piece, into `spill`.
bool LineReader::read_line(std::string& spill, std::string_view& line) {
  const bool failed_before = failed_;
  if (begin_ == end_ && !fill()) {
    line = {};
    return failed_before || !failed_;
  }
  if (const char* lf = find_line_end()) {
    const std::string_view text(buffer_ + begin_, static_cast<std::size_t>(lf - buffer_) - begin_);
    begin_ += text.size() + 1;
    line = without_line_end(text);
    return true;
  }
  const bool whole = read_spilled_line(spill, failed_before);
  line = spill;
  return whole;
}

bool LineReader::read_spilled_line(std::string& spill, bool failed_before) {
  spill.clear();
  for (;;) {
    if (!take_piece(spill, end_ - begin_)) return false;  // every buffered byte: none is an LF
    if (!fill()) {
      drop_final_cr(spill);  // a CR just before the end of the input
      return failed_before || !failed_;
    }
    if (const char* lf = find_line_end()) {
      if (!take_piece(spill, static_cast<std::size_t>(lf - buffer_) - begin_)) return false;
      ++begin_;  // the LF
      spill.resize(without_line_end(spill).size());
      return true;
    }
  }
}

}  // namespace quibrel
