#include "textfile/text_file_channel.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "platform/file.h"
#include "textfile/line_reader.h"

namespace quibrel {

namespace {

constexpr std::size_t kStreamBufferSize = 8192;

/// The bytes of a reading channel's file, fetched straight into the line reader's buffer, and
/// how many it has delivered.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::FILE* stream) : stream_(stream) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    const std::ptrdiff_t count = platform::read_bytes(stream_, buffer, capacity);
    if (count > 0) delivered_ += count;
    return count;
  }
  std::int64_t delivered() const { return delivered_; }

 private:
  std::FILE* stream_;
  std::int64_t delivered_ = 0;
};

}  // namespace

/// One open file, and its place on the open-channel list.
struct OpenFile {
  explicit OpenFile(std::FILE* file, bool for_writing)
      : stream(file),
        writing(for_writing),
        // A writing channel's file is never read: its version is not asked.
        opened(for_writing ? platform::FileVersion{} : platform::file_version(file)),
        source(file),
        reader(source) {}

  std::FILE* stream;
  bool writing;
  // The file's one failure state: IoFailure once bytes were lost, set where the loss is met
  // (a read, the input's end, a write, the flush, the close) and never cleared.
  ChannelStatus failure = ChannelStatus::Ok;
  platform::FileVersion opened;  // a reading channel's file as it was at the open
  bool input_ended = false;      // the end of the input has been checked, and the hold ended
  StreamSource source;
  LineReader reader;
  std::string kept;  // the kept bytes of a line read that did not lie whole in the buffer
  char write_buffer[kStreamBufferSize];
  std::size_t buffered = 0;          // bytes waiting in `write_buffer`
  TextFileChannel* owner = nullptr;  // null once the channel object is gone
  OpenFile* previous = nullptr;
  OpenFile* next = nullptr;
};

namespace {

// The open-channel list, oldest first. Plain pointers: nothing to construct or destroy, so the
// list is usable at any point of the process's start and end.
OpenFile* g_first_open = nullptr;
OpenFile* g_last_open = nullptr;
bool g_opened_since_close_all = false;

void append_to_open_list(OpenFile* file) {
  file->previous = g_last_open;
  (g_last_open != nullptr ? g_last_open->next : g_first_open) = file;
  g_last_open = file;
}

void remove_from_open_list(OpenFile* file) {
  (file->previous != nullptr ? file->previous->next : g_first_open) = file->next;
  (file->next != nullptr ? file->next->previous : g_last_open) = file->previous;
}

/// Hands the buffered bytes to the stream in one write and empties the buffer, whether they
/// were all stored or not. False, recorded as the file's failure, when some were not.
bool write_out(OpenFile& file) {
  const std::size_t size = std::exchange(file.buffered, 0);
  if (size == 0 || platform::write_bytes(file.stream, file.write_buffer, size) == size) {
    return true;
  }
  file.failure = ChannelStatus::IoFailure;
  return false;
}

/// Stores a line that fits in the write buffer without filling it: the common case, one copy
/// of each part. False, with nothing stored, when the line does not fit.
bool buffer_short_line(OpenFile& file, std::string_view head, std::string_view rest) {
  const std::size_t size = head.size() + rest.size() + 2;
  if (size >= kStreamBufferSize - file.buffered) return false;
  char* to = std::copy(head.begin(), head.end(), file.write_buffer + file.buffered);
  to = std::copy(rest.begin(), rest.end(), to);
  to[0] = '\r';
  to[1] = '\n';
  file.buffered += size;
  return true;
}

/// Adds the bytes to the 8192-byte write buffer, writing it out each time it is full. Stops at
/// the first write that stores less than it was given.
void buffer_bytes(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kStreamBufferSize - file.buffered);
    std::memcpy(file.write_buffer + file.buffered, bytes.data(), piece);
    file.buffered += piece;
    bytes.remove_prefix(piece);
    if (file.buffered == kStreamBufferSize && !write_out(file)) return;
  }
}

/// Closes a stream that no channel holds; an input's hold ends first. The close's result.
int close_stream(std::FILE* stream, bool writing) {
  if (!writing) platform::release_input(stream);
  return std::fclose(stream);
}

/// The end of the input, whatever ended it, checked once: the input is complete only where the
/// file is still the version found at open and, at the end of the file, every byte of that
/// version was read. One cut short, grown or rewritten meanwhile by another program would give
/// a copy of neither version, so that is a read failure. At a Ctrl-Z the bytes after it are
/// unread by design: only the version counts. The hold on the file ends here.
void end_input(OpenFile& file) {
  if (file.input_ended) return;
  file.input_ended = true;
  const InputEnd end = file.reader.end();
  const bool whole = end == InputEnd::CtrlZ ||
                     (end == InputEnd::Source && file.source.delivered() == file.opened.size);
  if (!whole || !platform::input_unchanged(file.stream, file.opened)) {
    file.failure = ChannelStatus::IoFailure;
  }
  platform::release_input(file.stream);
}

/// True when a reading channel has this very file open.
bool is_open_for_reading(std::FILE* stream) {
  for (const OpenFile* file = g_first_open; file != nullptr; file = file->next) {
    if (!file->writing && platform::same_file(file->stream, stream)) return true;
  }
  return false;
}

/// The file to read or to write, opened without emptying anything. Refused when it is a file
/// that another open channel reads, or the one that standard output writes to: emptying the
/// input would destroy the data the run copies, and messages written into either file would
/// mix with its lines.
std::FILE* open_stream(std::string_view path, bool writing) {
  std::FILE* stream = writing ? platform::open_file_for_writing(path)
                              : platform::open_regular_file_for_reading(path);
  if (stream == nullptr) return nullptr;
  if ((writing && is_open_for_reading(stream)) || platform::is_standard_output_file(stream)) {
    close_stream(stream, writing);
    return nullptr;
  }
  return stream;
}

/// Copies the path into `copy`; false when there is no memory for it.
bool copy_of(std::string_view path, std::string& copy) {
  try {
    copy.assign(path);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

/// Releases the file and takes it off the list. Returns the file's failure state: for an input
/// that met its end, with what the check of that end found; for an output, with what the last
/// write and the close found.
ChannelStatus release(OpenFile* file) {
  if (file->writing) {
    write_out(*file);
  } else if (file->reader.end() != InputEnd::None) {
    end_input(*file);
  }
  if (close_stream(file->stream, file->writing) != 0 && file->writing) {
    file->failure = ChannelStatus::IoFailure;
  }
  const ChannelStatus failure = file->failure;
  remove_from_open_list(file);
  delete file;
  return failure;
}

}  // namespace

TextFileChannel::~TextFileChannel() {
  if (file_ != nullptr) file_->owner = nullptr;
  forget_written_file();
}

ChannelStatus TextFileChannel::open(std::string_view path, bool writing) {
  if (file_ != nullptr) return ChannelStatus::BadRequest;
  g_opened_since_close_all = true;
  forget_written_file();
  // Copied first: once the output has been emptied, nothing may fail for lack of memory.
  std::string path_copy;
  if (writing && !copy_of(path, path_copy)) return ChannelStatus::CannotOpen;
  std::FILE* stream = open_stream(path, writing);
  if (stream == nullptr) return ChannelStatus::CannotOpen;
  auto* file = new (std::nothrow) OpenFile(stream, writing);
  // Both ways go through the channel's own 8192-byte buffers, the line reader's for reading
  // and `write_buffer` for writing; the stream adds none.
  const int buffered = file == nullptr ? -1 : std::setvbuf(stream, nullptr, _IONBF, 0);
  const platform::FileHold kept = writing ? platform::hold_file(stream) : platform::kNoHold;
  // The output is emptied last: an open that fails leaves an existing file as it was.
  if (buffered != 0 || (writing && (kept == platform::kNoHold || !platform::empty_file(stream)))) {
    platform::release_hold(kept);
    close_stream(stream, writing);
    delete file;
    return ChannelStatus::CannotOpen;
  }
  written_path_.swap(path_copy);
  written_hold_ = kept;
  file->owner = this;
  append_to_open_list(file);
  hold(file);
  return ChannelStatus::Ok;
}

ChannelStatus TextFileChannel::open_for_reading(std::string_view path) {
  return open(path, false);
}

ChannelStatus TextFileChannel::open_for_writing(std::string_view path) {
  return open(path, true);
}

// The first time the input is found at its end, that end is checked.
bool TextFileChannel::at_end() {
  if (!reading()) return true;
  if (!file_->reader.at_end()) return false;
  end_input(*file_);
  return true;
}

ChannelStatus TextFileChannel::read_line(std::string& line) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(file_->reader.read_line(line));
}

ChannelStatus TextFileChannel::read_line_prefix(std::string_view& line, std::size_t limit) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(file_->reader.read_line_prefix(file_->kept, line, limit));
}

ChannelStatus TextFileChannel::read_piece(LinePiece& piece) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(file_->reader.read_piece(piece));
}

// A line cut short, by a read error or lack of memory for it, ends the input.
ChannelStatus TextFileChannel::read_result(bool whole) {
  if (whole) return ChannelStatus::Ok;
  file_->failure = ChannelStatus::IoFailure;
  return ChannelStatus::IoFailure;
}

// A short write is not retried, and does not keep the rest of the line from being tried.
void TextFileChannel::write_line(std::string_view head, std::string_view rest) {
  if (!writing()) return;
  if (buffer_short_line(*file_, head, rest)) return;
  buffer_bytes(*file_, head);
  buffer_bytes(*file_, rest);
  buffer_bytes(*file_, "\r\n");
}

void TextFileChannel::write_part(std::string_view bytes) {
  if (!writing()) return;
  buffer_bytes(*file_, bytes);
}

ChannelStatus TextFileChannel::flush() {
  if (!writing()) return ChannelStatus::BadRequest;
  if (write_out(*file_) && !platform::flush_to_storage(file_->stream)) {
    file_->failure = ChannelStatus::IoFailure;
  }
  return file_->failure;
}

// A failed close is known only once the stream is closed: the hold keeps the written file the
// channel's own past that point, through the check of its path and, if need be, the discard.
ChannelStatus TextFileChannel::close() {
  const bool was_writing = writing();
  OpenFile* file = let_go();
  if (file == nullptr) return ChannelStatus::BadRequest;
  ChannelStatus failure = release(file);
  if (!was_writing) return failure;
  if (!platform::path_names_held_file(written_path_, written_hold_)) {
    failure = ChannelStatus::IoFailure;  // another program's file now stands at the path
  }
  if (failure == ChannelStatus::Ok) forget_written_file();  // complete: nothing to discard
  return failure;
}

ChannelStatus TextFileChannel::discard() {
  if (written_path_.empty() || reading()) return ChannelStatus::BadRequest;
  if (OpenFile* file = let_go()) {
    file->buffered = 0;
    release(file);
  }
  const bool discarded =
      platform::discard_held_file(written_path_, std::exchange(written_hold_, platform::kNoHold));
  written_path_.clear();
  return discarded ? ChannelStatus::Ok : ChannelStatus::IoFailure;
}

void TextFileChannel::forget_written_file() {
  platform::release_hold(std::exchange(written_hold_, platform::kNoHold));
  written_path_.clear();
}

bool TextFileChannel::reading() const {
  return file_ != nullptr && !file_->writing;
}

bool TextFileChannel::writing() const {
  return file_ != nullptr && file_->writing;
}

void TextFileChannel::hold(OpenFile* file) {
  file_ = file;
  failure_ = &file->failure;
}

OpenFile* TextFileChannel::let_go() {
  failure_ = &kNoFileOpen;
  return std::exchange(file_, nullptr);
}

void close_all() {
  if (!g_opened_since_close_all) return;
  g_opened_since_close_all = false;
  while (g_first_open != nullptr) {
    OpenFile* file = g_first_open;
    if (file->owner != nullptr) file->owner->let_go();
    release(file);
  }
}

}  // namespace quibrel
