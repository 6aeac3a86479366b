#include "textfile/text_file_channel.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/file.h"
#include "textfile/line_reader.h"

namespace quibrel {

namespace {

constexpr std::size_t kStreamBufferSize = 8192;
constexpr std::size_t kWritePiece = std::size_t{1} << 20;

/// The bytes of a reading channel's file, fetched straight into the line reader's buffer.
class StreamSource final : public ByteSource {
 public:
  explicit StreamSource(std::FILE* stream) : stream_(stream) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity) override {
    return platform::read_bytes(stream_, buffer, capacity);
  }

 private:
  std::FILE* stream_;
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
  char write_buffer[kStreamBufferSize];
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

/// Writes the bytes in pieces of at most 1 MiB, stopping after the first short piece.
bool write_all(std::FILE* stream, const char* bytes, std::size_t size) {
  while (size > 0) {
    const std::size_t piece = std::min(size, kWritePiece);
    if (platform::write_bytes(stream, bytes, piece) != piece) return false;
    bytes += piece;
    size -= piece;
  }
  return true;
}

/// Releases the file and takes it off the list. True when every byte handed to a writing
/// channel reached the file.
bool release(OpenFile* file) {
  bool complete = !file->bytes_lost;
  if (file->writing) complete = std::fflush(file->stream) == 0 && complete;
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
  std::FILE* stream = writing ? platform::open_file_for_writing(path)
                              : platform::open_regular_file_for_reading(path);
  if (stream == nullptr) return ChannelStatus::CannotOpen;
  auto* file = new (std::nothrow) OpenFile(stream, writing);
  // Reading goes through the line reader's own 8192-byte buffer; the stream adds none.
  const int buffered = file == nullptr ? -1
                       : writing
                           ? std::setvbuf(stream, file->write_buffer, _IOFBF, kStreamBufferSize)
                           : std::setvbuf(stream, nullptr, _IONBF, 0);
  if (buffered != 0) {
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
  if (file_->reader.read_line(line)) return ChannelStatus::Ok;
  failure_ = ChannelStatus::IoFailure;
  return ChannelStatus::IoFailure;
}

void TextFileChannel::write_line(std::string_view text) {
  if (file_ == nullptr || !file_->writing) return;
  static constexpr char kLineEnd[] = {'\r', '\n'};
  // A short write is not retried, and does not keep the line end from being tried.
  const bool text_stored = write_all(file_->stream, text.data(), text.size());
  const bool end_stored = write_all(file_->stream, kLineEnd, sizeof kLineEnd);
  if (!text_stored || !end_stored) {
    file_->bytes_lost = true;
    failure_ = ChannelStatus::IoFailure;
  }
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
