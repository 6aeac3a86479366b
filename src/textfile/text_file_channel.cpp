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

/// One open file's place on the open-channel list, and its one failure state: IoFailure once
/// bytes were lost, set where the loss is met (a read, the input's end, a write, the flush, the
/// close) and never cleared.
struct OpenFile {
  enum class Role { Input, Output };
  explicit OpenFile(Role file_role) : role(file_role) {}
  Role role;
  ChannelStatus failure = ChannelStatus::Ok;
  TextFileChannel* owner = nullptr;  // null once the channel object is gone
  bool listed = false;               // on the open-channel list
  OpenFile* previous = nullptr;
  OpenFile* next = nullptr;
};

/// A file open for reading lines.
struct InputFile : OpenFile {
  explicit InputFile(std::FILE* file)
      : OpenFile(Role::Input), stream(file), source(file), reader(source) {}
  std::FILE* stream;
  // The file as it was once its hold was in place; a change made after that is seen.
  platform::FileVersion opened = platform::file_version(stream);
  bool ended = false;  // the end of the input has been checked, and the hold ended
  StreamSource source;
  LineReader reader;
  std::string kept;  // the kept bytes of a line read that did not lie whole in the buffer
};

/// A file open for writing lines, with the hold that keeps it the run's own past its close.
struct OutputFile : OpenFile {
  OutputFile() : OpenFile(Role::Output) {}
  std::FILE* stream = nullptr;  // null once closed
  std::string path;
  platform::OutputHold hold;
  std::int64_t written = 0;  // bytes the stream stored
  char write_buffer[kStreamBufferSize];
  std::size_t buffered = 0;  // bytes waiting in `write_buffer`
};

namespace {

// The open-channel list, oldest first. Plain pointers: nothing to construct or destroy, so the
// list is usable at any point of the process's start and end.
OpenFile* g_first_open = nullptr;
OpenFile* g_last_open = nullptr;
bool g_opened_since_close_all = false;

void append_to_open_list(OpenFile* file) {
  file->listed = true;
  file->previous = g_last_open;
  (g_last_open != nullptr ? g_last_open->next : g_first_open) = file;
  g_last_open = file;
}

void remove_from_open_list(OpenFile* file) {
  if (!file->listed) return;
  file->listed = false;
  (file->previous != nullptr ? file->previous->next : g_first_open) = file->next;
  (file->next != nullptr ? file->next->previous : g_last_open) = file->previous;
  file->previous = file->next = nullptr;
}

/// The stream of the first file open for reading, or null: the file no output may be.
std::FILE* open_input_stream() {
  for (const OpenFile* file = g_first_open; file != nullptr; file = file->next) {
    if (file->role == OpenFile::Role::Input) return static_cast<const InputFile*>(file)->stream;
  }
  return nullptr;
}

/// Hands the buffered bytes to the stream in one write and empties the buffer, whether they
/// were all stored or not. False, recorded as the file's failure, when some were not.
bool write_out(OutputFile& file) {
  const std::size_t size = std::exchange(file.buffered, 0);
  const std::size_t stored =
      size == 0 ? 0 : platform::write_bytes(file.stream, file.write_buffer, size);
  file.written += static_cast<std::int64_t>(stored);
  if (stored == size) return true;
  file.failure = ChannelStatus::IoFailure;
  return false;
}

/// Stores a line that fits in the write buffer without filling it: the common case, one copy
/// of each part. False, with nothing stored, when the line does not fit.
bool buffer_short_line(OutputFile& file, std::string_view head, std::string_view rest) {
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
void buffer_bytes(OutputFile& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kStreamBufferSize - file.buffered);
    std::memcpy(file.write_buffer + file.buffered, bytes.data(), piece);
    file.buffered += piece;
    bytes.remove_prefix(piece);
    if (file.buffered == kStreamBufferSize && !write_out(file)) return;
  }
}

/// The end of the input, whatever ended it, checked once: the input is complete only where the
/// file is still the version found at open and, at the end of the file, every byte of that
/// version was read. One cut short, grown or rewritten meanwhile by another program would give
/// a copy of neither version, so that is a read failure. At a Ctrl-Z the bytes after it are
/// unread by design: only the version counts. The hold on the file ends here.
void end_input(InputFile& file) {
  if (file.ended) return;
  file.ended = true;
  const InputEnd end = file.reader.end();
  const bool whole = end == InputEnd::CtrlZ ||
                     (end == InputEnd::Source && file.source.delivered() == file.opened.size);
  if (!whole || !platform::input_unchanged(file.stream, file.opened)) {
    file.failure = ChannelStatus::IoFailure;
  }
  platform::release_input(file.stream);
}

/// Closes the input and takes it off the list. Its failure state: for an input that met its
/// end, with what the check of that end found.
ChannelStatus release_input(InputFile* file) {
  if (file->reader.end() != InputEnd::None) end_input(*file);
  platform::release_input(file->stream);
  std::fclose(file->stream);
  const ChannelStatus failure = file->failure;
  remove_from_open_list(file);
  delete file;
  return failure;
}

/// Writes out what is buffered, closes the output's stream and takes it off the list; the hold
/// stays. Its failure state, with what the last write and the close found.
ChannelStatus close_output_stream(OutputFile& file) {
  write_out(file);
  if (file.hold.stamped_size != file.written) platform::stamp_output(file.hold, file.written);
  if (std::fclose(std::exchange(file.stream, nullptr)) != 0) {
    file.failure = ChannelStatus::IoFailure;
  }
  remove_from_open_list(&file);
  return file.failure;
}

/// The one abandon of an output: buffered bytes dropped, the stream closed, and the file the
/// run created or emptied cut and removed through its hold (platform::abandon_output). False
/// when that file could not be cut or removed.
bool abandon(OutputFile* file) {
  if (file->stream != nullptr) {
    file->buffered = 0;
    std::fclose(std::exchange(file->stream, nullptr));
  }
  remove_from_open_list(file);
  const bool abandoned = platform::abandon_output(file->path, file->hold);
  delete file;
  return abandoned;
}

/// Lets go of a closed output that needs no abandon: its hold, and with it the file.
void forget(OutputFile* file) {
  if (file == nullptr) return;
  platform::release_output(file->hold);
  delete file;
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

/// The output opened and made ready, or false with nothing left behind. The output is emptied
/// last: an open that fails leaves an existing file as it was, and one it created is removed.
/// Refused when it is the input's file or the one that standard output writes to: emptying the
/// input would destroy the data the run copies, and messages written into the file would mix
/// with its lines.
bool open_output(OutputFile& file, std::string_view path) {
  if (!copy_of(path, file.path)) return false;
  file.stream = platform::open_file_for_writing(path, open_input_stream(), file.hold);
  return file.stream != nullptr && !platform::is_standard_output_file(file.stream) &&
         std::setvbuf(file.stream, nullptr, _IONBF, 0) == 0 && platform::empty_output(file.hold);
}

}  // namespace

TextFileChannel::~TextFileChannel() {
  if (input_ != nullptr) input_->owner = nullptr;
  if (writing()) {
    output_->owner = nullptr;
  } else {
    forget(output_);
  }
}

// Both ways go through the channel's own 8192-byte buffers, the line reader's for reading and
// `write_buffer` for writing; the stream adds none.
ChannelStatus TextFileChannel::open_for_reading(std::string_view path) {
  if (reading() || writing()) return ChannelStatus::BadRequest;
  g_opened_since_close_all = true;
  std::FILE* stream = platform::open_regular_file_for_reading(path);
  if (stream == nullptr) return ChannelStatus::CannotOpen;
  auto* file =
      platform::is_standard_output_file(stream) ? nullptr : new (std::nothrow) InputFile(stream);
  if (file == nullptr || std::setvbuf(stream, nullptr, _IONBF, 0) != 0) {
    delete file;
    platform::release_input(stream);
    std::fclose(stream);
    return ChannelStatus::CannotOpen;
  }
  file->owner = this;
  append_to_open_list(file);
  input_ = file;
  failure_ = &file->failure;
  return ChannelStatus::Ok;
}

ChannelStatus TextFileChannel::open_for_writing(std::string_view path) {
  if (reading() || writing()) return ChannelStatus::BadRequest;
  g_opened_since_close_all = true;
  forget(std::exchange(output_, nullptr));
  auto* file = new (std::nothrow) OutputFile;
  if (file == nullptr) return ChannelStatus::CannotOpen;
  if (!open_output(*file, path)) {
    abandon(file);
    return ChannelStatus::CannotOpen;
  }
  file->owner = this;
  append_to_open_list(file);
  output_ = file;
  failure_ = &file->failure;
  return ChannelStatus::Ok;
}

// The first time the input is found at its end, that end is checked.
bool TextFileChannel::at_end() {
  if (!reading()) return true;
  if (!input_->reader.at_end()) return false;
  end_input(*input_);
  return true;
}

ChannelStatus TextFileChannel::read_line(std::string& line) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(input_->reader.read_line(line));
}

ChannelStatus TextFileChannel::read_line_prefix(std::string_view& line, std::size_t limit) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(input_->reader.read_line_prefix(input_->kept, line, limit));
}

ChannelStatus TextFileChannel::read_piece(LinePiece& piece) {
  if (!reading()) return ChannelStatus::BadRequest;
  return read_result(input_->reader.read_piece(piece));
}

// A line cut short, by a read error or lack of memory for it, ends the input.
ChannelStatus TextFileChannel::read_result(bool whole) {
  if (whole) return ChannelStatus::Ok;
  input_->failure = ChannelStatus::IoFailure;
  return ChannelStatus::IoFailure;
}

// A short write is not retried, and does not keep the rest of the line from being tried.
void TextFileChannel::write_line(std::string_view head, std::string_view rest) {
  if (!writing()) return;
  if (buffer_short_line(*output_, head, rest)) return;
  buffer_bytes(*output_, head);
  buffer_bytes(*output_, rest);
  buffer_bytes(*output_, "\r\n");
}

void TextFileChannel::write_part(std::string_view bytes) {
  if (!writing()) return;
  buffer_bytes(*output_, bytes);
}

// Once the bytes are on stable storage, the file's modification time is what its path must
// still show at the close.
ChannelStatus TextFileChannel::flush() {
  if (!writing()) return ChannelStatus::BadRequest;
  if (write_out(*output_) && !platform::flush_to_storage(output_->stream)) {
    output_->failure = ChannelStatus::IoFailure;
  }
  platform::stamp_output(output_->hold, output_->written);
  return output_->failure;
}

// The commit of an output. A failed close is known only once the stream is closed: the hold
// keeps the written file the channel's own past that point, through the check of its path and,
// if need be, the discard.
ChannelStatus TextFileChannel::close() {
  if (reading()) {
    InputFile* file = std::exchange(input_, nullptr);
    failure_ = &kNoFileOpen;
    return release_input(file);
  }
  if (!writing()) return ChannelStatus::BadRequest;
  failure_ = &kNoFileOpen;
  ChannelStatus failure = close_output_stream(*output_);
  if (!platform::path_names_output(output_->path, output_->hold)) {
    failure = ChannelStatus::IoFailure;  // another program's file now stands at the path
  }
  if (failure == ChannelStatus::Ok) forget(std::exchange(output_, nullptr));  // complete
  return failure;
}

ChannelStatus TextFileChannel::discard() {
  if (output_ == nullptr || reading()) return ChannelStatus::BadRequest;
  failure_ = &kNoFileOpen;
  return abandon(std::exchange(output_, nullptr)) ? ChannelStatus::Ok : ChannelStatus::IoFailure;
}

bool TextFileChannel::writing() const {
  return output_ != nullptr && output_->stream != nullptr;
}

void TextFileChannel::let_go() {
  failure_ = &kNoFileOpen;
  input_ = nullptr;
  output_ = nullptr;
}

// An output is written out and closed as any file: the at-exit list keeps what the run wrote.
void close_all() {
  if (!g_opened_since_close_all) return;
  g_opened_since_close_all = false;
  while (g_first_open != nullptr) {
    OpenFile* file = g_first_open;
    if (file->owner != nullptr) file->owner->let_go();
    if (file->role == OpenFile::Role::Input) {
      release_input(static_cast<InputFile*>(file));
    } else {
      auto* output = static_cast<OutputFile*>(file);
      close_output_stream(*output);
      forget(output);
    }
  }
}

void abandon_open_outputs() {
  OpenFile* file = g_first_open;
  while (file != nullptr) {
    OpenFile* next = file->next;
    if (file->role == OpenFile::Role::Output) {
      if (file->owner != nullptr) file->owner->let_go();
      abandon(static_cast<OutputFile*>(file));
    }
    file = next;
  }
}

}  // namespace quibrel
