#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/file.h"
#include "platform/input_hold_posix.h"
#include "support/temp_folder.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

TEST(NativePath, MapsWindowsDrivePathsUnderMnt) {
  struct Case {
    const char* windows;
    const char* native;
  } cases[] = {
      {R"(C:\VALTORIN\Mdb\Mod347.txt)", "/mnt/c/VALTORIN/Mdb/Mod347.txt"},
      {R"(d:\a b\c)", "/mnt/d/a b/c"},
      {R"(C:\)", "/mnt/c/"},
      {"/tmp/x/y.txt", "/tmp/x/y.txt"},
      {R"(relative\name)", R"(relative\name)"},
      {"C:name", "C:name"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::native_path(c.windows), c.native) << c.windows;
}

TEST(PosixFiles, OnlyRegularFilesOpenForReading) {
  TempFolder folder;
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string target = folder.write("target.txt", "T\r\n");
  const std::string link = folder.path("link.txt");
  std::filesystem::create_symlink(target, link);

  TextFileChannel channel;
  EXPECT_EQ(channel.open_for_reading(fifo), ChannelStatus::CannotOpen);  // and does not block
  EXPECT_EQ(channel.open_for_reading("/dev/null"), ChannelStatus::CannotOpen);
  ASSERT_EQ(channel.open_for_reading(link), ChannelStatus::Ok);
  std::string line;
  EXPECT_EQ(channel.read_line(line), ChannelStatus::Ok);
  EXPECT_EQ(line, "T");
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

TEST(PosixFiles, OutputsThatAreNotDiskFiles) {
  TempFolder folder;
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  TextFileChannel channel;
  // No reader: the open fails at once instead of waiting for one.
  EXPECT_EQ(channel.open_for_writing(fifo), ChannelStatus::CannotOpen);
  // With a reader, and on the null device: nothing to flush or cut, and no failure.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  for (const std::string& path : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
    channel.write_line("line");
    EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
    EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  }
  char bytes[16] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 6);  // written blocking, whole
  ::close(reader);
}

TEST(PosixFiles, OutputThroughASymbolicLinkToAFileBeingRead) {
  TempFolder folder;
  const std::string in = folder.write("in.txt", "T\r\n");
  const std::string link = folder.path("link.txt");
  std::filesystem::create_symlink(in, link);
  TextFileChannel reader;
  ASSERT_EQ(reader.open_for_reading(in), ChannelStatus::Ok);
  TextFileChannel writer;
  EXPECT_EQ(writer.open_for_writing(link), ChannelStatus::CannotOpen);
  EXPECT_EQ(reader.close(), ChannelStatus::Ok);
  EXPECT_EQ(folder.read(in), "T\r\n");
}

// A symbolic link to /dev/full is a full disk. A close that fails still leaves the output to
// the channel's discard; a device holds nothing that the run created or cut, so the link and
// the device both stay, as a FIFO at the path would.
TEST(PosixFiles, FileWhoseCloseFailedIsStillDiscarded) {
  TempFolder folder;
  const std::string path = folder.path("out.txt");
  std::filesystem::create_symlink("/dev/full", path);
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  channel.write_line("fits in the buffer");
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
  EXPECT_TRUE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
  EXPECT_EQ(channel.discard(), ChannelStatus::BadRequest);
}

// Another program moves the channel's file away and renames its own file over the path. The
// close finds the path no longer naming the file written; until the discard, the file written
// stays the channel's own wherever it now is; the discard empties it and leaves the other
// program's file alone.
TEST(PosixFiles, AFileRenamedOverTheOutputIsNeitherTrustedNorRemoved) {
  TempFolder folder;
  const std::string path = folder.path("out.txt");
  const std::string moved = folder.path("moved.txt");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  channel.write_line("copy");
  std::filesystem::rename(path, moved);
  std::filesystem::rename(folder.write("other.txt", "other\r\n"), path);
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
  TextFileChannel second;
  EXPECT_EQ(second.open_for_writing(moved), ChannelStatus::CannotOpen);
  EXPECT_EQ(channel.discard(), ChannelStatus::IoFailure);  // nothing deleted
  EXPECT_EQ(folder.read(path), "other\r\n");
  EXPECT_EQ(folder.read(moved), "");
  EXPECT_EQ(second.open_for_writing(moved), ChannelStatus::Ok);  // let go by the discard
  EXPECT_EQ(second.close(), ChannelStatus::Ok);
}

// `quibrel > Mod347_ok.txt`: the messages would land among the file's lines, so the file that
// standard output writes to opens neither for writing nor for reading; another file opens as
// usual.
TEST(PosixFiles, TheFileOfStandardOutputOpensNeitherWay) {
  TempFolder folder;
  const std::string path = folder.write("out.txt", "kept\r\n");
  const std::string other = folder.write("other.txt", "");
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(saved, 0);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::dup2(file, STDOUT_FILENO), STDOUT_FILENO);
  TextFileChannel output;
  TextFileChannel input;
  TextFileChannel elsewhere;
  const ChannelStatus written = output.open_for_writing(path);
  const ChannelStatus read = input.open_for_reading(path);
  const ChannelStatus other_written = elsewhere.open_for_writing(other);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(written, ChannelStatus::CannotOpen);
  EXPECT_EQ(read, ChannelStatus::CannotOpen);
  EXPECT_EQ(other_written, ChannelStatus::Ok);
  EXPECT_EQ(TempFolder::read(path), "kept\r\n");
  close_all();
}

// Another program changes the input while it is read: the lines read so far belong to neither
// version of the file, so its end is a read failure, which the close reports too, whether the
// end was the file's or a Ctrl-Z's. The change here is this process's own: its open for
// writing breaks the channel's lease, whose signal this process then answers itself. (A
// rewrite of the same size within the second of the file's last change: the end-to-end tests,
// on a file system with whole-second time stamps.)
TEST(PosixFiles, InputChangedWhileReadEndsInAReadFailure) {
  const struct Case {
    const char* name;
    const char* end;            // after the records
    std::uintmax_t size_after;  // below or beyond the 8192 bytes fetched at once; 0: appended
  } cases[] = {{"cut short", "", 4000},
               {"grown", "", 40000},
               {"appended after a Ctrl-Z", "\x1a", 0},
               {"cut short before a Ctrl-Z", "\x1a", 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    std::string bytes;
    for (int i = 0; i < 100; ++i) bytes += std::string(299, 'r') + "\r\n";
    const std::string path = folder.write("in.txt", bytes + c.end);
    TextFileChannel channel;
    ASSERT_EQ(channel.open_for_reading(path), ChannelStatus::Ok);
    std::string line;
    ASSERT_EQ(channel.read_line(line), ChannelStatus::Ok);
    if (c.size_after != 0) {
      std::filesystem::resize_file(path, c.size_after);
    } else {
      const int writer = ::open(path.c_str(), O_WRONLY | O_APPEND);
      ASSERT_EQ(::write(writer, "x", 1), 1);
      ::close(writer);
    }
    while (!channel.at_end()) channel.read_line(line);
    EXPECT_EQ(channel.failure(), ChannelStatus::IoFailure);
    EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
  }
}

// A Ctrl-Z ends the input: the bytes after it, more than one read takes, stay unread, and the
// copy is whole. An input closed before its end is not checked.
TEST(PosixFiles, InputEndedByACtrlZIsWholeWithTheRestUnread) {
  TempFolder folder;
  const std::string path = folder.write("in.txt", "a\r\nb\x1a" + std::string(20000, 'x'));
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_reading(path), ChannelStatus::Ok);
  std::string line;
  while (!channel.at_end()) channel.read_line(line);
  EXPECT_EQ(line, "b");
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
  ASSERT_EQ(channel.open_for_reading(path), ChannelStatus::Ok);
  std::filesystem::resize_file(path, 1);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

// Where a lease can be trusted, only a local file system: the types `fstatfs` reports.
TEST(PosixFiles, LeasesAreTrustedOnLocalFileSystemsOnly) {
  const struct Case {
    const char* name;
    std::int64_t type;
    bool trusted;
  } cases[] = {
      {"ext2/3/4", 0xEF53, true},
      {"xfs", 0x58465342, true},
      {"btrfs", 0x9123683E, true},
      {"tmpfs", 0x01021994, true},
      {"f2fs", 0xF2F52010, true},
      {"vfat", 0x4d44, true},
      {"nfs", 0x6969, false},
      {"smb", 0x517B, false},
      {"cifs", 0xFF534D42, false},
      {"smb2", 0xFE534D42, false},
      {"9p (WSL /mnt/c)", 0x01021997, false},
      {"fuse", 0x65735546, false},
      {"overlay", 0x794c7630, false},
      {"ceph", 0x00c36400, false},
      {"unknown", 0x12345678, false},
      {"zero", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::leases_guard_file_system(c.type), c.trusted) << c.name;
  }
}

/// Whether the file system of `path` keeps leases itself: there, and only there, a writer's
/// open is known at the input's open.
bool leases_trusted_at(const std::string& path) {
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 &&
         platform::leases_guard_file_system(static_cast<std::int64_t>(info.f_type));
}

// An input that another descriptor writes is refused; a program that only reads either file
// stops nothing. (A second writer of the output: the channel tests of both builds.)
TEST(PosixFiles, OtherOpensOfTheFiles) {
  TempFolder folder;
  const std::string in = folder.write("in.txt", "T\r\n");
  const std::string out = folder.path("out.txt");
  const int viewer = ::open(in.c_str(), O_RDONLY);
  TextFileChannel input;
  TextFileChannel output;
  ASSERT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
  ASSERT_EQ(output.open_for_writing(out), ChannelStatus::Ok);
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
  EXPECT_EQ(output.close(), ChannelStatus::Ok);
  const int writer = ::open(in.c_str(), O_WRONLY | O_APPEND);
  if (leases_trusted_at(in)) {
    EXPECT_EQ(input.open_for_reading(in), ChannelStatus::CannotOpen);
  } else {  // a network share: a writer is known only by the change it makes
    EXPECT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
    EXPECT_EQ(input.close(), ChannelStatus::Ok);
  }
  ::close(writer);
  EXPECT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
  ::close(viewer);
}

// Three writers of one FIFO, each holding its line in its buffer: a regular file would be the
// first writer's alone. The reader gets the lines in the order of the closes.
TEST(PosixFiles, CloseAllClosesInOpeningOrder) {
  TempFolder folder;
  const std::string fifo = folder.path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TextFileChannel third, second, first, closed_between;  // not in opening order
  ASSERT_EQ(first.open_for_writing(fifo), ChannelStatus::Ok);
  first.write_line("1");
  ASSERT_EQ(closed_between.open_for_writing(folder.path("other.txt")), ChannelStatus::Ok);
  ASSERT_EQ(second.open_for_writing(fifo), ChannelStatus::Ok);
  second.write_line("2");
  EXPECT_EQ(closed_between.close(), ChannelStatus::Ok);  // leaves the middle of the list
  ASSERT_EQ(third.open_for_writing(fifo), ChannelStatus::Ok);
  third.write_line("3");
  char bytes[16] = {};
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), -1);  // all still buffered
  close_all();
  EXPECT_EQ(::read(reader, bytes, sizeof bytes), 9);
  EXPECT_EQ(std::string(bytes, 9), "1\r\n2\r\n3\r\n");  // first, then second, then third
  for (TextFileChannel* channel : {&first, &second, &third}) {
    EXPECT_EQ(channel->close(), ChannelStatus::BadRequest);
  }
  ::close(reader);
}

}  // namespace
}  // namespace quibrel
