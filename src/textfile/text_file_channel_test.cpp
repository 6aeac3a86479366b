/*
 * Checks TextFileChannel against real files in a per-test temporary folder: reading lines whole,
 * in pieces and as a 299-byte prefix; writing lines and parts byte for byte across the write
 * buffer's edge; refusing opens that clash with a reader or another writer; discarding outputs;
 * ignoring requests made in the wrong state; and reporting lost bytes on a full disk. TearDown
 * calls close_all, so channels a failed assertion left open are released before the next test.
 */
#include "textfile/text_file_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "support/full_disk.h"
#include "support/temp_folder.h"
#include "support/utf8_path.h"

namespace quibrel {
namespace {

using namespace std::string_literals;

/// The ways the channel reads a line: whole, in pieces, or as far as its first 299 bytes.
enum class Way { Whole, Pieces, Prefix };

// Reads one line in the chosen way and returns its bytes. In pieces, the pieces are joined until
// one says it ends the line. As a prefix, the result is cut at 299 bytes, so the caller must cut
// its expected lines the same way.
std::string read_next(TextFileChannel& channel, Way way) {
  std::string line;
  if (way == Way::Whole) {
    EXPECT_EQ(channel.read_line(line), ChannelStatus::Ok);
  } else if (way == Way::Pieces) {
    LinePiece piece;
    do {
      EXPECT_EQ(channel.read_piece(piece), ChannelStatus::Ok);
      line.append(piece.bytes);
    } while (!piece.ends_line);
  } else {
    std::string_view view;
    EXPECT_EQ(channel.read_line_prefix(view, 299), ChannelStatus::Ok);
    line.assign(view);
  }
  return line;
}

// Collects lines until at_end is true, so the end-of-input check happens inside this loop and
// shows up in the channel's failure state, not here.
std::vector<std::string> read_all(TextFileChannel& channel, Way way = Way::Whole) {
  std::vector<std::string> lines;
  while (!channel.at_end()) lines.push_back(read_next(channel, way));
  return lines;
}

class TextFileChannelTest : public ::testing::Test {
 protected:
  void TearDown() override { close_all(); }
  TempFolder folder_;
};

// The bytes start with a UTF-8 byte-order mark, which comes back as data in the first line. Each
// line holds a bare CR, which stays in the line. Lines end with LF or CR CR LF, and neither comes
// back. Lines grow to 699 bytes, longer than the 299-byte prefix. About a megabyte in all, so the
// 8192-byte reads refill many times.
TEST_F(TextFileChannelTest, ReadsLinesOfAFileThroughManyRefills) {
  std::string bytes = "\xEF\xBB\xBFhead\r\n";
  std::vector<std::string> expected = {"\xEF\xBB\xBFhead"};
  for (int i = 0; i < 3000; ++i) {
    expected.push_back(std::string(static_cast<std::size_t>(i % 700), 'x') + "\r" +
                       std::to_string(i));
    bytes += expected.back() + (i % 3 == 0 ? "\n" : "\r\r\n");
  }
  // Input ends at the Ctrl-Z; the line after it must never be returned, and the close must still
  // pass because the file was not changed.
  bytes += "\x1Aignored\r\n";
  const std::string path = folder_.write("in.txt", bytes);
  for (const Way way : {Way::Whole, Way::Pieces, Way::Prefix}) {
    SCOPED_TRACE(static_cast<int>(way));
    TextFileChannel channel;
    ASSERT_EQ(channel.open_for_reading(path), ChannelStatus::Ok);
    std::vector<std::string> want = expected;
    if (way == Way::Prefix) {
      for (std::string& line : want) line.resize(std::min<std::size_t>(line.size(), 299));
    }
    EXPECT_EQ(read_all(channel, way), want);
    // After the end, a read still succeeds and replaces the old text with an empty line.
    std::string line = "stale";
    EXPECT_EQ(channel.read_line(line), ChannelStatus::Ok);
    EXPECT_EQ(line, "");
    EXPECT_EQ(channel.failure(), ChannelStatus::Ok);
    EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  }
}

TEST_F(TextFileChannelTest, EmptyFileIsAtEndAtOnce) {
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_reading(folder_.write("empty.txt", "")), ChannelStatus::Ok);
  EXPECT_TRUE(channel.at_end());
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

TEST_F(TextFileChannelTest, WritesEachTextThenCrLfUntranslated) {
  const std::string path = folder_.path("out.txt");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  // Three MiB and five bytes, far beyond the write buffer, so whole-line and part writes both go
  // out through several writes.
  const std::string big(3 * (1u << 20) + 5, 'b');
  // NUL, CR, LF and Ctrl-Z inside a line are written as they are, and the empty text gives a bare
  // CR LF.
  for (const std::string& text : {""s, "a\0b\rc\nd\x1a"s, big, "end"s}) channel.write_line(text);
  channel.write_part("in ");
  channel.write_part(big);
  channel.write_line(" parts");
  EXPECT_EQ(channel.failure(), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  EXPECT_EQ(folder_.read(path),
            "\r\na\0b\rc\nd\x1a\r\n"s + big + "\r\nend\r\nin " + big + " parts\r\n");
}

TEST_F(TextFileChannelTest, TwoPartLinesCrossTheWriteBufferWhole) {
  // A 299-byte head, a 201-byte rest and CR LF, with the 8192-byte buffer's end placed at each
  // offset into the line: in the head, between the parts, in the rest, before the CR, between
  // CR and LF, and exactly behind the line. A filler line before each puts it there.
  const std::string path = folder_.path("out.txt");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  const std::string head(299, 'h');
  const std::string rest = std::string(6, '0') + std::string(195, ' ');
  std::string expected;
  for (const std::size_t offset : {1u, 150u, 299u, 300u, 400u, 500u, 501u, 502u}) {
    // Buffer fill so far is expected.size() % 8192. The filler line plus its CR LF must take room
    // bytes so that the buffer ends offset bytes into the next line. Empty file, offset 1: room is
    // (8191 + 8192 - 0) % 8192 = 8191, so the filler is 8189 bytes. Those bytes plus CR LF plus
    // one head byte make 8192.
    const std::size_t room = (8192 - offset + 8192 - expected.size() % 8192) % 8192;
    // Room below 2 cannot hold the filler's own CR LF, so a whole buffer more is added: room 1
    // gives 8191 bytes.
    const std::string filler(room < 2 ? room + 8190 : room - 2,
                             static_cast<char>('a' + offset % 26));
    channel.write_line(filler);
    channel.write_line(head, rest);
    expected.append(filler).append("\r\n").append(head).append(rest).append("\r\n");
  }
  // An empty head must write only the rest and CR LF.
  channel.write_line("", "after");
  expected += "after\r\n";
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  EXPECT_EQ(folder_.read(path), expected);
}

TEST_F(TextFileChannelTest, OpenForWritingEmptiesAnExistingFile) {
  const std::string path = folder_.write("old.txt", "old content\r\n");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  EXPECT_EQ(folder_.read(path), "");
}

TEST_F(TextFileChannelTest, OutputNamingAFileBeingReadFailsAndLeavesItWhole) {
  const std::string in = folder_.write("in.txt", "T1\r\nT2\r\n");
  const std::string link = folder_.path("link.txt");
  // A second name for the same file: the clash with the reader is found through the file itself,
  // not through its path.
  std::filesystem::create_hard_link(path_of_utf8(in), path_of_utf8(link));
  TextFileChannel reader;
  ASSERT_EQ(reader.open_for_reading(in), ChannelStatus::Ok);
  for (const std::string& path : {in, link}) {
    SCOPED_TRACE(path);
    TextFileChannel writer;
    EXPECT_EQ(writer.open_for_writing(path), ChannelStatus::CannotOpen);
    // A refused open leaves nothing open, so the close has no file to report on.
    EXPECT_EQ(writer.close(), ChannelStatus::BadRequest);
    EXPECT_EQ(folder_.read(in), "T1\r\nT2\r\n");
  }
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(reader.close(), ChannelStatus::Ok);
  // Once nothing reads it, the same file is an ordinary output.
  TextFileChannel writer;
  // Opening through the link empties the file under its other name too.
  ASSERT_EQ(writer.open_for_writing(link), ChannelStatus::Ok);
  EXPECT_EQ(folder_.read(in), "");
  EXPECT_EQ(writer.close(), ChannelStatus::Ok);
}

// The output is one channel's own until it closes: a second run's open of it is refused and
// leaves the first run's bytes alone.
TEST_F(TextFileChannelTest, SecondWriterOfAnOutputIsRefusedUntilTheFirstCloses) {
  const std::string out = folder_.path("out.txt");
  TextFileChannel first;
  TextFileChannel second;
  ASSERT_EQ(first.open_for_writing(out), ChannelStatus::Ok);
  first.write_line("first");
  EXPECT_EQ(first.flush(), ChannelStatus::Ok);
  EXPECT_EQ(second.open_for_writing(out), ChannelStatus::CannotOpen);
  EXPECT_EQ(first.close(), ChannelStatus::Ok);
  EXPECT_EQ(folder_.read(out), "first\r\n");
  EXPECT_EQ(second.open_for_writing(out), ChannelStatus::Ok);  // once the first has closed
  EXPECT_EQ(second.close(), ChannelStatus::Ok);
}

TEST_F(TextFileChannelTest, FlushReachesTheFileAndDiscardLeavesNothing) {
  const std::string path = folder_.path("out.txt");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  channel.write_line("first");
  EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
  // Its size, not its bytes: on Windows the channel's file denies readers that do not share
  // its deletion.
  EXPECT_EQ(std::filesystem::file_size(path_of_utf8(path)), 7u);
  channel.write_line(std::string(20000, 'x'));  // partly written out, partly buffered
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(path_of_utf8(path)));
  // The discard ended the channel's hold on a file, so the close, a second discard and a flush all
  // find nothing to act on.
  EXPECT_EQ(channel.close(), ChannelStatus::BadRequest);
  EXPECT_EQ(channel.discard(), ChannelStatus::BadRequest);  // once only
  EXPECT_EQ(channel.flush(), ChannelStatus::BadRequest);
  // A hard link is removed, and the file it names is left empty: never a partial copy.
  const std::string target = folder_.write("target.txt", "old copy\r\n");
  std::filesystem::create_hard_link(path_of_utf8(target), path_of_utf8(path));
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  channel.write_line(std::string(20000, 'y'));
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(path_of_utf8(path)));
  // The discard cuts the shared file to zero through the channel's handle before deleting the
  // link, so the file left under the other name is empty, not partial.
  EXPECT_EQ(folder_.read(target), "");
  // A reading channel's file is never discarded.
  const std::string in = folder_.write("in.txt", "T\r\n");
  ASSERT_EQ(channel.open_for_reading(in), ChannelStatus::Ok);
  EXPECT_EQ(channel.flush(), ChannelStatus::BadRequest);
  EXPECT_EQ(channel.discard(), ChannelStatus::BadRequest);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  // The earlier discard cleared the channel's output and a reading channel never gets one, so
  // nothing is left to discard after the close.
  EXPECT_EQ(channel.discard(), ChannelStatus::BadRequest);
  EXPECT_EQ(folder_.read(in), "T\r\n");
}

// Each case fails the open, and the channel must then behave as one never opened: at its end,
// refusing reads without touching the line, and having nothing to close.
TEST_F(TextFileChannelTest, FailedOpensLeaveTheChannelClosed) {
  const std::string missing = folder_.path("missing.txt");
  const std::string folder = folder_.path("sub");
  std::filesystem::create_directory(path_of_utf8(folder));
  struct Case {
    const char* name;
    std::string path;
    bool writing;
  } cases[] = {
      {"missing file", missing, false},
      {"missing folder", folder_.path("no/such.txt"), true},
      {"folder read", folder, false},
      {"folder written", folder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextFileChannel channel;
    const ChannelStatus status =
        c.writing ? channel.open_for_writing(c.path) : channel.open_for_reading(c.path);
    EXPECT_EQ(status, ChannelStatus::CannotOpen);
    std::string line = "kept";
    EXPECT_TRUE(channel.at_end());
    EXPECT_EQ(channel.read_line(line), ChannelStatus::BadRequest);
    EXPECT_EQ(line, "kept");
    EXPECT_EQ(channel.close(), ChannelStatus::BadRequest);
  }
  // A failed open for reading must not create the file.
  EXPECT_FALSE(std::filesystem::exists(path_of_utf8(missing)));
}

TEST_F(TextFileChannelTest, WrongStateRequestsChangeNothing) {
  const std::string in = folder_.write("in.txt", "T1\r\nT2\r\n");
  const std::string out = folder_.path("out.txt");
  TextFileChannel reader;
  TextFileChannel writer;
  ASSERT_EQ(reader.open_for_reading(in), ChannelStatus::Ok);
  ASSERT_EQ(writer.open_for_writing(out), ChannelStatus::Ok);
  // An open on a channel that is already open is refused either way, and the first file stays
  // open.
  EXPECT_EQ(reader.open_for_reading(in), ChannelStatus::BadRequest);
  EXPECT_EQ(reader.open_for_writing(out), ChannelStatus::BadRequest);
  EXPECT_EQ(writer.open_for_reading(in), ChannelStatus::BadRequest);
  reader.write_line("not written");
  std::string line = "kept";
  EXPECT_EQ(writer.read_line(line), ChannelStatus::BadRequest);
  EXPECT_EQ(line, "kept");
  std::string_view view = line;
  EXPECT_EQ(writer.read_line_prefix(view, 299), ChannelStatus::BadRequest);
  EXPECT_EQ(view, "kept");
  LinePiece piece{"kept", false};
  EXPECT_EQ(writer.read_piece(piece), ChannelStatus::BadRequest);
  EXPECT_EQ(piece.bytes, "kept");
  EXPECT_TRUE(writer.at_end());
  reader.write_part("not written");
  writer.write_line("W");
  // The reader's write requests were ignored, and its own lines are read unchanged.
  EXPECT_EQ(read_all(reader), (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(reader.close(), ChannelStatus::Ok);
  EXPECT_EQ(writer.close(), ChannelStatus::Ok);
  EXPECT_EQ(reader.close(), ChannelStatus::BadRequest);
  EXPECT_EQ(writer.close(), ChannelStatus::BadRequest);
  EXPECT_EQ(folder_.read(in), "T1\r\nT2\r\n");
  EXPECT_EQ(folder_.read(out), "W\r\n");
}

TEST_F(TextFileChannelTest, CloseAllClosesWhatIsStillOpenAndReleasesTheFiles) {
  const std::string in = folder_.write("in.txt", "T1\r\nT2\r\n");
  const std::string out = folder_.path("out.txt");
  TextFileChannel reader;
  ASSERT_EQ(reader.open_for_reading(in), ChannelStatus::Ok);
  {
    // Destroying the channel leaves its file on the open-channel list, so the buffered line is not
    // yet in the file.
    TextFileChannel writer;  // gone without a close: the file stays on the open-channel list
    ASSERT_EQ(writer.open_for_writing(out), ChannelStatus::Ok);
    writer.write_line("buffered");
  }
  EXPECT_EQ(folder_.read(out), "");
  close_all();
  // close_all writes out the abandoned channel's buffer and closes it.
  EXPECT_EQ(folder_.read(out), "buffered\r\n");
  // The reader was closed by close_all too, so its own close finds no file.
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(reader.close(), ChannelStatus::BadRequest);
  // The files are released: the reader's file can be opened again and the output replaced.
  ASSERT_EQ(reader.open_for_reading(in), ChannelStatus::Ok);
  EXPECT_EQ(reader.close(), ChannelStatus::Ok);
  // The reopen above is a new open request, so this call runs again; it finds nothing still open.
  close_all();
  // Removal succeeding shows that no channel holds the output any longer.
  EXPECT_TRUE(std::filesystem::remove(path_of_utf8(out)));
}

/// A channel open for writing on a full disk (tests/support/full_disk.h).
void open_on_full_disk(TextFileChannel& channel, FullDisk& disk) {
  // Opened before fill, so the open succeeds and only the later writes meet the full disk.
  ASSERT_EQ(channel.open_for_writing(disk.path()), ChannelStatus::Ok);
  disk.fill();
}

// The same channel is opened again after each failed close, so a failed close must still leave it
// free for a new open.
TEST_F(TextFileChannelTest, FullDiskIsRememberedUntilTheClose) {
  TextFileChannel channel;
  FullDisk disk;
  open_on_full_disk(channel, disk);
  channel.write_line("fits in the buffer");
  EXPECT_EQ(channel.failure(), ChannelStatus::Ok);
  // The line fitted in the buffer, so the loss shows only when the close writes it out.
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.failure(), ChannelStatus::BadRequest);  // no file open: the close said it

  // The flush is where the buffered bytes are found to be lost.
  FullDisk flushed;
  open_on_full_disk(channel, flushed);
  channel.write_line("fits in the buffer");
  EXPECT_EQ(channel.flush(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.failure(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);

  FullDisk overflowed;
  open_on_full_disk(channel, overflowed);
  EXPECT_EQ(channel.failure(), ChannelStatus::Ok);
  // 20000 bytes overflow the buffer, so writing starts inside write_line and the failure is
  // remembered at once, before any flush.
  channel.write_line(std::string(20000, 'x'));  // more than the buffer holds
  EXPECT_EQ(channel.failure(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
}

}  // namespace
}  // namespace quibrel
