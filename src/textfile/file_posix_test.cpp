#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "platform/file.h"
#include "textfile/channel_test_files.h"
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

// A symbolic link to /dev/full is a full disk. A close that fails leaves the link behind; the
// channel still discards it by its path, and the device itself stays.
TEST(PosixFiles, FileWhoseCloseFailedIsStillDiscarded) {
  TempFolder folder;
  const std::string path = folder.path("out.txt");
  std::filesystem::create_symlink("/dev/full", path);
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(path), ChannelStatus::Ok);
  channel.write_line("fits in the buffer");
  EXPECT_EQ(channel.close(), ChannelStatus::IoFailure);
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
  EXPECT_TRUE(std::filesystem::exists("/dev/full"));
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

}  // namespace
}  // namespace quibrel
