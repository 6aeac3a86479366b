#include "fixup/fixup_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "console/console.h"
#include "platform/console_api.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

namespace fs = std::filesystem;
using platform::ConsoleHandle;

// Standard output redirected to a file and no console input: every byte the run prints is
// collected, and the pause returns at once.
class RedirectedConsoleApi : public platform::ConsoleApi {
 public:
  std::string written;

  ConsoleHandle GetStdHandle(platform::StdHandle) override { return this; }
  bool GetConsoleMode(ConsoleHandle, std::uint32_t&) override { return false; }
  bool SetConsoleMode(ConsoleHandle, std::uint32_t) override { return false; }
  bool GetConsoleScreenBufferInfo(ConsoleHandle, platform::ScreenBufferInfo&) override {
    return false;
  }
  bool WriteConsoleOutputA(ConsoleHandle, const platform::CharCell*, platform::Coord,
                           platform::Coord, platform::SmallRect&) override {
    return false;
  }
  bool ScrollConsoleScreenBufferA(ConsoleHandle, const platform::SmallRect&, platform::Coord,
                                  platform::CharCell) override {
    return false;
  }
  bool FillConsoleOutputAttribute(ConsoleHandle, std::uint16_t, std::uint32_t, platform::Coord,
                                  std::uint32_t&) override {
    return false;
  }
  bool FillConsoleOutputCharacterA(ConsoleHandle, char, std::uint32_t, platform::Coord,
                                   std::uint32_t&) override {
    return false;
  }
  bool SetConsoleCursorPosition(ConsoleHandle, platform::Coord) override { return false; }
  bool SetConsoleWindowInfo(ConsoleHandle, bool, const platform::SmallRect&) override {
    return false;
  }
  bool WriteFile(ConsoleHandle, const char* bytes, std::uint32_t length,
                 std::uint32_t& count) override {
    written.append(bytes, length);
    count = length;
    return true;
  }
  bool PeekConsoleInputA(ConsoleHandle, platform::InputRecord&, std::uint32_t&) override {
    return false;
  }
  bool ReadConsoleInputA(ConsoleHandle, platform::InputRecord&, std::uint32_t&) override {
    return false;
  }
  std::uint32_t MapVirtualKeyA(std::uint32_t, std::uint32_t) override { return 0; }
  void Sleep(std::uint32_t) override {}
};

std::string read_file(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

const std::string kTail = "000000" + std::string(195, ' ');

class FixupRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (std::string("quibrel_fixup_") + test->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    input_ = (dir_ / "Mod347.txt").string();
    output_ = (dir_ / "Mod347_ok.txt").string();
  }
  void TearDown() override {
    close_all();
    fs::remove_all(dir_);
  }

  int run() {
    Console console(api_);
    return run_fixup(console, FixupPaths{input_, output_});
  }

  std::string introduction() const {
    return "Programa: quibrel.exe / soporte@quibrel.es / Enero 2026\r\n\r\n"
           "Este programa abre el archivo " +
           input_ + "\r\n" + " y realiza modificaciones en un nuevo archivo\r\n" + " llamado " +
           output_ + " para que lo reconozca la AEAT.\r\n\r\n";
  }
  std::string complete_messages(const std::string& count) const {
    return introduction() + "Archivo cargado: " + input_ + "\r\n" +
           "Archivo nuevo generado: " + output_ + " listo para la AEAT\r\n" + "Procesadas  " +
           count + " filas. Proceso finalizado\r\n" + "Puede cerrar la ventana\r\n";
  }

  RedirectedConsoleApi api_;
  fs::path dir_;
  std::string input_;
  std::string output_;
};

TEST_F(FixupRunTest, CompleteRunsGiveTheRecordsAndTheSummary) {
  const std::string long_first(600, 'F');
  const std::string l299(299, 'a');
  struct Case {
    std::string input;
    std::string output;
    std::string count;
  };
  const Case cases[] = {
      {"", "", "0"},
      {long_first, long_first + "\r\n", "1"},
      {"\r\nx\r\n", "\r\nx" + kTail + "\r\n", "2"},
      {"H\r\n" + l299 + "\r\n" + l299 + "XYZ\nshort\r\n\r\nlast",
       "H\r\n" + l299 + kTail + "\r\n" + l299 + kTail + "\r\nshort" + kTail + "\r\n" + kTail +
           "\r\nlast" + kTail + "\r\n",
       "6"},
      {std::string("1\r\n\0\x80\xff", 6), std::string("1\r\n\0\x80\xff", 6) + kTail + "\r\n", "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    api_.written.clear();
    write_file(input_, c.input);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(read_file(output_), c.output);
    EXPECT_EQ(api_.written, complete_messages(c.count));
  }
}

TEST_F(FixupRunTest, ExistingOutputIsReplacedEntirely) {
  write_file(output_, std::string(5000, 'z'));
  write_file(input_, "only\r\n");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(read_file(output_), "only\r\n");
}

TEST_F(FixupRunTest, MissingInputCreatesNoOutput) {
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.written, introduction() + "ERROR: opening file " + input_ + "\r\n");
  EXPECT_FALSE(fs::exists(output_));
}

TEST_F(FixupRunTest, UnusableOutputPathIsReported) {
  write_file(input_, "a\r\nb\r\n");
  output_ = (dir_ / "missing" / "Mod347_ok.txt").string();
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.written, introduction() + "ERROR: opening file " + output_ + "\r\n");
}

TEST_F(FixupRunTest, OutputThatIsTheInputFileIsRefusedWithBothLeftWhole) {
  const std::string bytes = "H\r\n" + std::string(400, 'x') + "\r\n";
  write_file(input_, bytes);
  fs::create_hard_link(input_, output_);
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.written, introduction() + "ERROR: opening file " + output_ + "\r\n");
  EXPECT_EQ(read_file(input_), bytes);
  EXPECT_EQ(read_file(output_), bytes);  // the link itself is left too
}

TEST_F(FixupRunTest, OutputThatCannotBeWrittenIsReportedAndRemoved) {
  std::error_code error;
  fs::create_symlink("/dev/full", output_, error);
  if (error || !fs::exists("/dev/full")) GTEST_SKIP() << "no full device here";
  write_file(input_, "H\r\n" + std::string(20000, 'x') + "\r\n");
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(api_.written, introduction() + "Archivo cargado: " + input_ + "\r\n" +
                              "ERROR: writing file " + output_ + "\r\n");
  EXPECT_FALSE(fs::exists(fs::symlink_status(output_)));
}

TEST(CountForm, IsASpaceThenTheDigits) {
  struct Case {
    std::int64_t count;
    const char* text;
  };
  for (const Case c : {Case{0, " 0"}, Case{1, " 1"}, Case{37, " 37"}, Case{1000000, " 1000000"},
                       Case{INT64_MAX, " 9223372036854775807"}, Case{-5, "-5"}}) {
    EXPECT_EQ(count_form(c.count), c.text);
  }
}

}  // namespace
}  // namespace quibrel
