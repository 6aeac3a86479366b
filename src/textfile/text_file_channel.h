#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quibrel {

/// Result of a channel operation; 0 is success.
enum class ChannelStatus : std::int32_t {
  Ok = 0,
  BadRequest = 1,  ///< the channel is not in a state that allows the operation
  CannotOpen = 2,  ///< the file could not be opened
  IoFailure = 3,   ///< bytes were lost: a read error, a short write, a failed flush or close
};

struct OpenFile;

/// One text file, open for reading lines or for writing lines. Lines are byte strings: every
/// byte value is data. Reading applies the text-mode rules (CR LF is one line end, the first
/// Ctrl-Z ends the input); writing adds CR LF to every line and translates nothing.
///
/// An open channel is on the process-wide open-channel list until it is closed, by `close` or
/// by `close_all`; destroying the channel object does not close it.
class TextFileChannel {
 public:
  TextFileChannel() = default;
  /// Leaves an open file on the open-channel list, for `close_all` to close.
  ~TextFileChannel();
  TextFileChannel(const TextFileChannel&) = delete;
  TextFileChannel& operator=(const TextFileChannel&) = delete;

  /// Opens an existing regular file for reading from its first byte. CannotOpen for the file
  /// that standard output writes to, and for one that another program has open for writing.
  /// The end of the file counts only where the file is still as it was at the open and all of
  /// it was read; one cut short, grown or rewritten meanwhile ends in IoFailure.
  ChannelStatus open_for_reading(std::string_view path);
  /// Creates the file, or empties an existing one, for writing; the file is the channel's own
  /// until it is closed. CannotOpen, with the file left untouched, when it is the very file a
  /// reading channel has open or the one that standard output writes to, while another run
  /// writes it, and at once for a FIFO without a reader.
  ChannelStatus open_for_writing(std::string_view path);

  /// True when no byte is left to read, after a read failure, and on a channel not reading.
  bool at_end();
  /// Replaces `line` with the next line, without its line end; empty at the end of the input.
  /// IoFailure when a read error or lack of memory cut this line short (the input ends there).
  ChannelStatus read_line(std::string& line);
  /// Reads the next line as `read_line` does, but shows it in the channel's own storage instead
  /// of copying it out. The view lasts until the next read on this channel or its close.
  ChannelStatus read_line_view(std::string_view& line);
  /// Writes the text, then CR LF. Failures are remembered, not reported here.
  void write_line(std::string_view text) { write_line(text, {}); }
  /// Writes one line given in two parts: `head`, then `rest`, then CR LF.
  void write_line(std::string_view head, std::string_view rest);
  /// Writes out what is buffered and pushes the file's bytes to stable storage. IoFailure, also
  /// remembered, when bytes were lost on the way or at the flush.
  ChannelStatus flush();
  /// Cuts a writing channel's file to length 0 through its own handle, the bytes still
  /// buffered dropped: a copy that cannot be completed leaves nothing that looks complete.
  ChannelStatus empty();
  /// Writes out what is buffered and releases the file. A writing channel whose bytes did not
  /// all reach the file reports IoFailure.
  ChannelStatus close();

  /// IoFailure once bytes were lost on this channel since it was opened (a read error, memory
  /// for a line that could not be obtained, a short write), Ok otherwise. Kept after `close`
  /// until the next open.
  ChannelStatus failure() const { return failure_; }

 private:
  /// `close_all` closes files on behalf of the channels that opened them.
  friend void close_all();
  /// Either open: the state checks, the open-channel list and the stream's buffering.
  ChannelStatus open(std::string_view path, bool writing);
  /// The status of a read: Ok for a whole line, else IoFailure, remembered.
  ChannelStatus read_result(bool whole);

  OpenFile* file_ = nullptr;
  ChannelStatus failure_ = ChannelStatus::Ok;
};

/// Closes every channel still open, in the order they were opened, ignoring every result.
/// Does nothing unless an open was requested since the last call.
void close_all();

}  // namespace quibrel
