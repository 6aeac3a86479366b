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

// The one place where a line grows, so the one place where memory can run out: that ends the
// input as a read failure would.
bool LineReader::take_piece(std::string& line, std::size_t length, bool first_piece) {
  try {
    if (first_piece) {
      line.assign(buffer_ + begin_, length);
    } else {
      line.append(buffer_ + begin_, length);
    }
  } catch (const std::bad_alloc&) {
    stop(true);
    return false;
  }
  begin_ += length;
  return true;
}

bool LineReader::read_line(std::string& line) {
  const bool failed_before = failed_;
  for (bool first_piece = true;; first_piece = false) {
    if (begin_ == end_ && !fill()) {
      if (first_piece) line.clear();
      drop_final_cr(line);  // a CR just before the end of the input
      return failed_before || !failed_;
    }
    const std::size_t available = end_ - begin_;
    const void* lf = std::memchr(buffer_ + begin_, '\n', available);
    if (lf == nullptr) {
      if (!take_piece(line, available, first_piece)) return false;
      continue;
    }
    const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_) - begin_;
    if (!take_piece(line, length, first_piece)) return false;
    ++begin_;  // the LF
    // Text mode turns the file's CR LF into LF, and a CR still standing before that LF is part
    // of the line end too: up to two CR bytes go.
    drop_final_cr(line);
    drop_final_cr(line);
    return true;
  }
}

}  // namespace quibrel
