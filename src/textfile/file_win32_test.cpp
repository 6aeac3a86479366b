#include <windows.h>
// windows.h first: the headers below may rely on its types.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "support/temp_folder.h"
#include "support/utf8_path.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

TEST(NativePath, TurnsForwardSlashesIntoBackslashes) {
  struct Case {
    const char* given;
    const char* native;
  } cases[] = {
      {R"(C:\VALTORIN\Mdb\Mod347.txt)", R"(C:\VALTORIN\Mdb\Mod347.txt)"},
      {"C:/VALTORIN/Mdb/Mod347.txt", R"(C:\VALTORIN\Mdb\Mod347.txt)"},
      {R"(a/b\c)", R"(a\b\c)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::native_path(c.given), c.native) << c.given;
}

TEST(WindowsFiles, DevicesDoNotOpenForReading) {
  TextFileChannel channel;
  EXPECT_EQ(channel.open_for_reading("NUL"), ChannelStatus::CannotOpen);
  EXPECT_TRUE(channel.at_end());
}

TEST(WindowsFiles, ForwardSlashPathsOpen) {
  TempFolder folder;
  std::string path = folder.write("in.txt", "T\r\n");
  for (char& byte : path) {
    if (byte == '\\') byte = '/';
  }
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_reading(path), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

// `quibrel > Mod347_ok.txt` in cmd: the messages would land among the file's lines, so the
// file that standard output writes to opens neither for writing nor for reading; another file
// opens as usual.
TEST(WindowsFiles, TheFileOfStandardOutputOpensNeitherWay) {
  TempFolder folder;
  const std::string path = folder.write("out.txt", "kept\r\n");
  const std::string other = folder.write("other.txt", "");
  const HANDLE file =
      ::CreateFileW(path_of_utf8(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  const HANDLE standard_output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ASSERT_NE(::SetStdHandle(STD_OUTPUT_HANDLE, file), 0);
  TextFileChannel output;
  TextFileChannel input;
  TextFileChannel elsewhere;
  const ChannelStatus written = output.open_for_writing(path);
  const ChannelStatus read = input.open_for_reading(path);
  const ChannelStatus other_written = elsewhere.open_for_writing(other);
  ::SetStdHandle(STD_OUTPUT_HANDLE, standard_output);
  ::CloseHandle(file);
  EXPECT_EQ(written, ChannelStatus::CannotOpen);
  EXPECT_EQ(read, ChannelStatus::CannotOpen);
  EXPECT_EQ(other_written, ChannelStatus::Ok);
  EXPECT_EQ(TempFolder::read(path), "kept\r\n");
  close_all();
}

constexpr DWORD kShareReadAndWrite = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

/// A handle on the file as another program would open it, sharing reads and writes, or SHARING.
HANDLE open_shared(const std::string& path, DWORD access, DWORD sharing = kShareReadAndWrite) {
  return ::CreateFileW(path_of_utf8(path).c_str(), access, sharing, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// The error of another program's open of the file: 0 when it opened.
DWORD error_of_open(const std::string& path, DWORD access, DWORD sharing = kShareReadAndWrite) {
  const HANDLE file = open_shared(path, access, sharing);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(file);
  return 0;
}

// While the channels are open no other program writes either file, and a program that reads
// sharing writes (a viewer) still opens the input; the output, which the channel may have to
// delete, only a viewer that shares its deletion too. No program deletes the output or renames
// another file over it. An input that another program has open for writing does not open. (A
// second writer channel: the channel tests of both builds.)
TEST(WindowsFiles, OtherOpensOfTheFiles) {
  TempFolder folder;
  const std::string in = folder.write("in.txt", "T\r\n");
  const std::string out = folder.path("out.txt");
  TextFileChannel input;
  TextFileChannel output;
  ASSERT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
  ASSERT_EQ(output.open_for_writing(out), ChannelStatus::Ok);
  EXPECT_EQ(error_of_open(in, GENERIC_WRITE), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(error_of_open(out, GENERIC_WRITE), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(error_of_open(in, GENERIC_READ), DWORD{0});
  EXPECT_EQ(error_of_open(out, GENERIC_READ), DWORD{ERROR_SHARING_VIOLATION});
  EXPECT_EQ(error_of_open(out, GENERIC_READ, kShareAll), DWORD{0});
  const std::string other = folder.write("other.txt", "other\r\n");
  EXPECT_EQ(::MoveFileExW(path_of_utf8(other).c_str(), path_of_utf8(out).c_str(),
                          MOVEFILE_REPLACE_EXISTING),
            0);
  EXPECT_EQ(::DeleteFileW(path_of_utf8(out).c_str()), 0);
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
  EXPECT_EQ(output.close(), ChannelStatus::Ok);
  EXPECT_EQ(TempFolder::read(other), "other\r\n");
  const HANDLE writer = open_shared(in, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(input.open_for_reading(in), ChannelStatus::CannotOpen);
  ::CloseHandle(writer);
  EXPECT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
}

// The discard deletes the file through the channel's own handle. Where a viewer that does not
// share deletion had the file open before the channel, the channel opens it all the same,
// without delete access, and its discard leaves the file empty.
TEST(WindowsFiles, DiscardThroughTheChannelsOwnHandle) {
  TempFolder folder;
  const std::string out = folder.write("out.txt", "old copy\r\n");
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing(out), ChannelStatus::Ok);
  channel.write_line("partial");
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
  EXPECT_EQ(::GetFileAttributesW(path_of_utf8(out).c_str()), INVALID_FILE_ATTRIBUTES);

  folder.write("out.txt", "old copy\r\n");
  const HANDLE viewer = open_shared(out, GENERIC_READ);
  ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
  ASSERT_EQ(channel.open_for_writing(out), ChannelStatus::Ok);
  channel.write_line("partial");
  EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
  EXPECT_EQ(channel.discard(), ChannelStatus::IoFailure);
  ::CloseHandle(viewer);
  EXPECT_EQ(TempFolder::read(out), "");
}

// A backup program or an antivirus that clears the archive attribute during the read changes
// no byte of the input: the whole file is read without a failure.
TEST(WindowsFiles, AnAttributeChangeDuringTheReadIsNoChangeOfTheInput) {
  TempFolder folder;
  const std::string in = folder.write("in.txt", "T1\r\nT2\r\n");
  const DWORD attributes = ::GetFileAttributesW(path_of_utf8(in).c_str());
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_reading(in), ChannelStatus::Ok);
  ASSERT_NE(::SetFileAttributesW(path_of_utf8(in).c_str(), attributes ^ FILE_ATTRIBUTE_ARCHIVE), 0);
  std::string line;
  while (!channel.at_end()) EXPECT_EQ(channel.read_line(line), ChannelStatus::Ok);
  EXPECT_EQ(line, "T2");
  EXPECT_EQ(channel.failure(), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

/// The C library's descriptor table filled with opens of NUL, until the scope ends.
class FullDescriptorTable {
 public:
  FullDescriptorTable() {
    for (int fd = ::_open("NUL", _O_RDONLY); fd >= 0; fd = ::_open("NUL", _O_RDONLY)) {
      taken_.push_back(fd);
    }
  }
  ~FullDescriptorTable() {
    for (const int fd : taken_) ::_close(fd);
  }
  FullDescriptorTable(const FullDescriptorTable&) = delete;
  FullDescriptorTable& operator=(const FullDescriptorTable&) = delete;
  bool filled() const { return !taken_.empty(); }

 private:
  std::vector<int> taken_;
};

// The output's handle opens, but the stream over it cannot be had: a file that the open
// created is deleted again, and an earlier one is left as it was.
TEST(WindowsFiles, AnOpenThatCannotGoOnLeavesNoNewOutput) {
  TempFolder folder;
  const std::string created = folder.path("new.txt");
  const std::string earlier = folder.write("earlier.txt", "copia anterior");
  TextFileChannel channel;
  {
    FullDescriptorTable table;
    ASSERT_TRUE(table.filled());
    EXPECT_EQ(channel.open_for_writing(created), ChannelStatus::CannotOpen);
    EXPECT_EQ(channel.open_for_writing(earlier), ChannelStatus::CannotOpen);
  }
  EXPECT_EQ(::GetFileAttributesW(path_of_utf8(created).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(TempFolder::read(earlier), "copia anterior");
}

TEST(WindowsFiles, NulIsAnOutputWithNothingToFlushOrCut) {
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing("NUL"), ChannelStatus::Ok);
  channel.write_line("line");
  EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

// NUL holds nothing the run could have cut or created: its abandon has nothing to delete.
TEST(WindowsFiles, NulAbandonedIsLeftAlone) {
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing("NUL"), ChannelStatus::Ok);
  channel.write_line("line");
  EXPECT_EQ(channel.discard(), ChannelStatus::Ok);
}

}  // namespace
}  // namespace quibrel
