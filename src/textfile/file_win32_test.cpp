#include <windows.h>
// windows.h first: the headers below may rely on its types.
#include <gtest/gtest.h>

#include "platform/file.h"
#include "support/temp_folder.h"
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
  const HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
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

/// A handle on the file as another program would open it, sharing reads and writes.
HANDLE open_shared(const std::string& path, DWORD access) {
  return ::CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

/// The error of another program's open of the file: 0 when it opened.
DWORD error_of_open(const std::string& path, DWORD access) {
  const HANDLE file = open_shared(path, access);
  if (file == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(file);
  return 0;
}

// While the channels are open no other program writes either file, and a program that reads
// sharing writes (a viewer) still opens both. An input that another program has open for
// writing does not open. (A second writer channel: the channel tests of both builds.)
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
  EXPECT_EQ(error_of_open(out, GENERIC_READ), DWORD{0});
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
  EXPECT_EQ(output.close(), ChannelStatus::Ok);
  const HANDLE writer = open_shared(in, GENERIC_WRITE);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(input.open_for_reading(in), ChannelStatus::CannotOpen);
  ::CloseHandle(writer);
  EXPECT_EQ(input.open_for_reading(in), ChannelStatus::Ok);
  EXPECT_EQ(input.close(), ChannelStatus::Ok);
}

TEST(WindowsFiles, NulIsAnOutputWithNothingToFlushOrCut) {
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing("NUL"), ChannelStatus::Ok);
  channel.write_line("line");
  EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

}  // namespace
}  // namespace quibrel
