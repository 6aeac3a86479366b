#include <gtest/gtest.h>

#include "platform/file.h"
#include "textfile/channel_test_files.h"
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

TEST(WindowsFiles, NulIsAnOutputWithNothingToFlushOrCut) {
  TextFileChannel channel;
  ASSERT_EQ(channel.open_for_writing("NUL"), ChannelStatus::Ok);
  channel.write_line("line");
  EXPECT_EQ(channel.flush(), ChannelStatus::Ok);
  EXPECT_EQ(channel.empty(), ChannelStatus::Ok);
  EXPECT_EQ(channel.close(), ChannelStatus::Ok);
}

}  // namespace
}  // namespace quibrel
