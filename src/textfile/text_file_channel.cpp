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

/// The bytes of a reading channel's file, fetched straight into the line reader's buffer. The
/// end of the file counts only where the file is still the version found at open and every
/// byte of it was read: one cut short, grown or rewritten meanwhile by another program would
/// give a copy of neither version, so that is a read failure. A rewrite of the same size shows
/// only in the version's change time.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::FILE* stream)
      : stream_(stream), opened_(platform::file_version(stream)) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    const std::ptrdiff_t count = platform::read_bytes(stream_, buffer, capacity);
    if (count > 0) consumed_ += count;
    if (count == 0 && !read_whole_version()) return -1;
    return count;
  }

 private:
  bool read_whole_version() const {
    return consumed_ == opened_.size && platform::file_version(stream_) == opened_;
  }

  std::FILE* stream_;
  platform::FileVersion opened_;
  std::int64_t consumed_ = 0;
};

}  // namespace

/// One open file, and its place on the open-channel list.
struct OpenFile {
  explicit OpenFile(std::FILE* file, bool for_writing)
      : stream(file), writing(for_writing), source(file), reader(source) {}

  std::FILE* stream;
  bool writing;
  bool bytes_lost = false;  // a write stored fewer bytes than it was given
  StreamSource source;
  LineReader reader;
  std::string spill;  // a line read that did not lie whole in the reader's buffer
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
/// were all stored or not. False when some were not.
bool write_out(OpenFile& file) {
  const std::size_t size = std::exchange(file.buffered, 0);
  return size == 0 || platform::write_bytes(file.stream, file.write_buffer, size) == size;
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
bool buffer_bytes(OpenFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kStreamBufferSize - file.buffered);
    std::memcpy(file.write_buffer + file.buffered, bytes.data(), piece);
    file.buffered += piece;
    bytes.remove_prefix(piece);
    if (file.buffered == kStreamBufferSize && !write_out(file)) return false;
  }
  return true;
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
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}

/// Releases the file and takes it off the list. True when every byte handed to a writing
/// channel reached the file.
bool release(OpenFile* file) {
  bool complete = !file->bytes_lost;
  if (file->writing) complete = write_out(*file) && complete;
  if (std::fclose(file->stream) != 0 && file->writing) complete = false;
  remove_from_open_list(file);
  delete file;
  return complete;
}

}  // namespace

TextFileChannel::~TextFileChannel() {
  if (file_ != nullptr) file_->owner = nullptr;
}

ChannelStatus TextFileChannel::open(std::string_view path, bool writing) {
  if (file_ != nullptr) return ChannelStatus::BadRequest;
  g_opened_since_close_all = true;
  failure_ = ChannelStatus::Ok;
  std::FILE* stream = open_stream(path, writing);
  if (stream == nullptr) return ChannelStatus::CannotOpen;
  auto* file = new (std::nothrow) OpenFile(stream, writing);
  // Both ways go through the channel's own 8192-byte buffers, the line reader's for reading
  // and `write_buffer` for writing; the stream adds none.
  const int buffered = file == nullptr ? -1 : std::setvbuf(stream, nullptr, _IONBF, 0);
  // The output is emptied last: an open that fails leaves an existing file as it was.
  if (buffered != 0 || (writing && !platform::empty_file(stream))) {
    std::fclose(stream);
    delete file;
    return ChannelStatus::CannotOpen;
  }
  file->owner = this;
  append_to_open_list(file);
  file_ = file;
  return ChannelStatus::Ok;
}

ChannelStatus TextFileChannel::open_for_reading(std::string_view path) {
  return open(path, false);
}

ChannelStatus TextFileChannel::open_for_writing(std::string_view path) {
  return open(path, true);
}

bool TextFileChannel::at_end() {
  if (file_ == nullptr || file_->writing) return true;
  if (!file_->reader.at_end()) return false;
  if (file_->reader.failed()) failure_ = ChannelStatus::IoFailure;
  return true;
}

ChannelStatus TextFileChannel::read_line(std::string& line) {
  if (file_ == nullptr || file_->writing) return ChannelStatus::BadRequest;
  return read_result(file_->reader.read_line(line));
}

ChannelStatus TextFileChannel::read_line_view(std::string_view& line) {
  if (file_ == nullptr || file_->writing) return ChannelStatus::BadRequest;
  return read_result(file_->reader.read_line(file_->spill, line));
}

// A line cut short ends the input: the failure is remembered for the run to ask about.
ChannelStatus TextFileChannel::read_result(bool whole) {
  if (whole) return ChannelStatus::Ok;
  failure_ = ChannelStatus::IoFailure;
  return ChannelStatus::IoFailure;
}

void TextFileChannel::write_line(std::string_view head, std::string_view rest) {
  if (file_ == nullptr || !file_->writing) return;
  if (buffer_short_line(*file_, head, rest)) return;
  // A short write is not retried, and does not keep the rest of the line from being tried.
  const bool head_stored = buffer_bytes(*file_, head);
  const bool rest_stored = buffer_bytes(*file_, rest);
  const bool end_stored = buffer_bytes(*file_, "\r\n");
  if (!head_stored || !rest_stored || !end_stored) {
    file_->bytes_lost = true;
    failure_ = ChannelStatus::IoFailure;
  }
}

ChannelStatus TextFileChannel::flush() {
  if (file_ == nullptr || !file_->writing) return ChannelStatus::BadRequest;
  if (!write_out(*file_) || !platform::flush_to_storage(file_->stream)) file_->bytes_lost = true;
  if (!file_->bytes_lost) return ChannelStatus::Ok;
  failure_ = ChannelStatus::IoFailure;
  return ChannelStatus::IoFailure;
}

ChannelStatus TextFileChannel::empty() {
  if (file_ == nullptr || !file_->writing) return ChannelStatus::BadRequest;
  file_->buffered = 0;
  return platform::empty_file(file_->stream) ? ChannelStatus::Ok : ChannelStatus::IoFailure;
}

ChannelStatus TextFileChannel::close() {
  if (file_ == nullptr) return ChannelStatus::BadRequest;
  const bool writing = file_->writing;
  const bool complete = release(file_);
  file_ = nullptr;
  if (!complete) failure_ = ChannelStatus::IoFailure;
  return writing && !complete ? ChannelStatus::IoFailure : ChannelStatus::Ok;
}

void close_all() {
  if (!g_opened_since_close_all) return;
  g_opened_since_close_all = false;
  while (g_first_open != nullptr) {
    OpenFile* file = g_first_open;
    TextFileChannel* owner = file->owner;
    const bool complete = release(file);
    if (owner == nullptr) continue;
    owner->file_ = nullptr;
    if (!complete) owner->failure_ = ChannelStatus::IoFailure;
  }
}

}  // namespace quibrel
