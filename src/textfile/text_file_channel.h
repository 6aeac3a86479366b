#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "textfile/line_reader.h"

namespace quibrel {

/// Result of a channel operation; 0 is success.
enum class ChannelStatus : std::int32_t {
  Ok = 0,
  BadRequest = 1,  ///< the channel is not in a state that allows the operation
  CannotOpen = 2,  ///< the file could not be opened
  IoFailure = 3,   ///< bytes were lost: a read error, a short write, a failed flush or close
};

struct OpenFile;
struct InputFile;
struct OutputFile;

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

  /// Opens an existing regular file for reading from its first byte, and holds it against
  /// writers until the end of the input (platform/file.h says how on each system). CannotOpen
  /// for the file that standard output writes to, and for one that another program has open
  /// for writing where that can be known.
  ///
  /// The end of the input, whatever ends it, is checked once, when it is found (`at_end`) or
  /// at the close: at the end of the file, every byte of the version found at open must have
  /// been read and the file must still be that version; at a Ctrl-Z, the file must still be
  /// that version, and the bytes after the Ctrl-Z stay unread. A file that another program
  /// opened for writing, cut, grew or rewrote meanwhile ends in IoFailure.
  ChannelStatus open_for_reading(std::string_view path);
  /// Creates the file, or empties an existing one, for writing; the file is the channel's own
  /// until it is closed. CannotOpen, with an existing file left untouched and a file the open
  /// created removed again, when it is the very file that the first reading channel has open
  /// (checked before the open) or the one that standard output writes to, while another run
  /// writes it, at once for a FIFO without a reader, and when the open cannot be completed.
  ChannelStatus open_for_writing(std::string_view path);

  /// True when no byte is left to read, after a read failure, and on a channel not reading.
  /// The first time it is true on a reading channel, the end of the input is checked (see
  /// `open_for_reading`) and the hold on the file ends; a failed check is IoFailure.
  bool at_end();
  /// Replaces `line` with the whole next line, without its line end; empty at the end of the
  /// input. IoFailure when a read error or lack of memory cut this line short (the input ends
  /// there).
  ChannelStatus read_line(std::string& line);
  /// Reads the next line but shows only its first `limit` bytes (all of it when it is shorter):
  /// the rest is skipped as it is read, so the line is never held whole. The view lasts until
  /// the next read on this channel or its close. IoFailure as for `read_line`.
  ChannelStatus read_line_prefix(std::string_view& line, std::size_t limit);
  /// Delivers the next piece of the current line as it stands in the channel's buffer, until
  /// the next read on this channel or its close; the line's last piece says so. A line of any
  /// length goes through in pieces, each at most one 8192-byte read and the two CR bytes that
  /// can be held over from the read before. IoFailure when a read error cut the line short.
  ChannelStatus read_piece(LinePiece& piece);

  /// Writes the text, then CR LF. Failures are remembered, not reported here.
  void write_line(std::string_view text) { write_line(text, {}); }
  /// Writes one line given in two parts: `head`, then `rest`, then CR LF.
  void write_line(std::string_view head, std::string_view rest);
  /// Writes bytes of a line without ending it: the next write goes on with the same line, and
  /// `write_line` ends it. Failures are remembered, not reported here.
  void write_part(std::string_view bytes);
  /// Writes out what is buffered and pushes the file's bytes to stable storage. IoFailure, also
  /// remembered, when bytes were lost on the way or at the flush.
  ChannelStatus flush();
  /// Releases the file. Returns the file's failure state (`failure`), with what the close
  /// found: IoFailure for a reading channel whose input failed to read, or whose end, when it
  /// was reached, did not pass its check (an input closed before its end is not checked). For a
  /// writing channel this is the commit: what is buffered is written out and the file closed,
  /// and IoFailure when its bytes did not all reach the file, or when its path no longer shows
  /// the file as the channel wrote it (another program renamed or moved its own file over it):
  /// the copy cannot be trusted then. Until a writing channel's close has succeeded, or its file
  /// is discarded, the file stays the channel's own: no other run opens it.
  ChannelStatus close();
  /// Abandons the file this channel last opened for writing, still open or closed already (by
  /// a close that failed): a copy that cannot be completed must leave nothing that looks
  /// complete. Its buffered bytes are dropped and the file is cut to length 0 through the
  /// channel's own hold on it, so that where the deletion fails (a folder the user cannot
  /// delete in) an empty file remains, never a partial one, and an earlier file that a link
  /// names is left empty; then the file is deleted, never another program's file that now
  /// stands at its path.
  /// BadRequest on a reading channel, and on one with no file of its own writing since its
  /// last discard or successful close; IoFailure when the file could not be cut or deleted.
  ChannelStatus discard();

  /// IoFailure once bytes were lost on the open file (a read error, memory for a line that
  /// could not be obtained, an input whose end failed its check, a short write, a failed
  /// flush), Ok otherwise. BadRequest when no file is open: what a close found is that close's
  /// result.
  ChannelStatus failure() const { return *failure_; }

 private:
  /// `close_all` and `abandon_open_outputs` act on behalf of the channels that opened files.
  friend void close_all();
  friend void abandon_open_outputs();

  /// The status of a read: Ok for a whole line, else IoFailure, remembered.
  ChannelStatus read_result(bool whole);

  /// True when the channel has a file open for reading, or for writing.
  bool reading() const { return input_ != nullptr; }
  bool writing() const;
  /// Gives up the channel's open files; the caller then releases them.
  void let_go();

  static constexpr ChannelStatus kNoFileOpen = ChannelStatus::BadRequest;

  InputFile* input_ = nullptr;
  // The file last opened for writing, open or closed by a close that failed, until it is
  // discarded, a close has found it complete, or the channel opens another.
  OutputFile* output_ = nullptr;
  // The open file's failure state, or kNoFileOpen: asked after every line, so read in place.
  const ChannelStatus* failure_ = &kNoFileOpen;
};

/// Closes every channel still open, in the order they were opened, ignoring every result.
/// Does nothing unless an open was requested since the last call.
void close_all();

/// Abandons every file open for writing, as `discard` does, and closes nothing else: the end
/// of a process that fails on its way, where a copy not yet complete must not be written out.
void abandon_open_outputs();

}  // namespace quibrel
