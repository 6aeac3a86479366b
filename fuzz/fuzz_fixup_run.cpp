// The whole run, from input bytes to output bytes: the input is written to a file, run_fixup
// repairs it over a console that has no console behind it (so messages go out raw and the pause
// returns at once), and the output file and the summary are checked against the plain model.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/console.h"
#include "fixup/fixup_run.h"
#include "line_model.h"
#include "platform/console_api.h"

namespace {

using quibrel::fuzz::require;
namespace platform = quibrel::platform;

/// A console API with no console: every query fails, so the console writes its messages with
/// WriteFile, which collects them, and the pause finds no key to wait for.
class NullConsoleApi : public platform::ConsoleApi {
 public:
  std::string written;

  platform::ConsoleHandle GetStdHandle(platform::StdHandle which) override {
    return which == platform::StdHandle::Input ? &input_ : &output_;
  }
  bool GetConsoleMode(platform::ConsoleHandle, std::uint32_t&) override { return false; }
  bool SetConsoleMode(platform::ConsoleHandle, std::uint32_t) override { return false; }
  bool GetConsoleScreenBufferInfo(platform::ConsoleHandle, platform::ScreenBufferInfo&) override {
    return false;
  }
  bool WriteConsoleOutputA(platform::ConsoleHandle, const platform::CharCell*, platform::Coord,
                           platform::Coord, platform::SmallRect&) override {
    return false;
  }
  bool ScrollConsoleScreenBufferA(platform::ConsoleHandle, const platform::SmallRect&,
                                  platform::Coord, platform::CharCell) override {
    return false;
  }
  bool FillConsoleOutputAttribute(platform::ConsoleHandle, std::uint16_t, std::uint32_t,
                                  platform::Coord, std::uint32_t&) override {
    return false;
  }
  bool FillConsoleOutputCharacterA(platform::ConsoleHandle, char, std::uint32_t, platform::Coord,
                                   std::uint32_t&) override {
    return false;
  }
  bool SetConsoleCursorPosition(platform::ConsoleHandle, platform::Coord) override { return false; }
  bool SetConsoleWindowInfo(platform::ConsoleHandle, bool, const platform::SmallRect&) override {
    return false;
  }
  bool WriteFile(platform::ConsoleHandle, const char* bytes, std::uint32_t length,
                 std::uint32_t& count) override {
    written.append(bytes, length);
    count = length;
    return true;
  }
  bool PeekConsoleInputA(platform::ConsoleHandle, platform::InputRecord&,
                         std::uint32_t& count) override {
    count = 0;
    return false;
  }
  bool ReadConsoleInputA(platform::ConsoleHandle, platform::InputRecord&,
                         std::uint32_t& count) override {
    count = 0;
    return false;
  }
  std::uint32_t MapVirtualKeyA(std::uint32_t, std::uint32_t) override { return 0; }
  void Sleep(std::uint32_t) override {}

 private:
  int input_ = 0;
  int output_ = 0;
};

/// A private directory for the run's two files, made once per fuzzing process.
const std::string& work_directory() {
  static const std::string directory = [] {
    std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    pattern += "/quibrel-fuzz-XXXXXX";
    require(mkdtemp(pattern.data()) != nullptr, "no temporary directory");
    return pattern;
  }();
  return directory;
}

void write_file(const std::string& path, std::string_view bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "cannot create the input file");
  require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "short write");
  require(std::fclose(file) == 0, "cannot close the input file");
}

std::string read_file(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  require(file != nullptr, "no output file");
  std::string bytes;
  char chunk[65536];
  for (std::size_t count; (count = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    bytes.append(chunk, count);
  }
  std::fclose(file);
  return bytes;
}

bool ends_with(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string input_path = work_directory() + "/Mod347.txt";
  const std::string output_path = work_directory() + "/Mod347_ok.txt";
  write_file(input_path, input);

  NullConsoleApi api;
  quibrel::Console console(api);
  const int status = quibrel::run_fixup(console, {input_path, output_path});

  require(status == 0, "the run failed");
  require(read_file(output_path) == quibrel::fuzz::model_output(input), "output file differs");
  const std::string summary = "Procesadas  " +
                              std::to_string(quibrel::fuzz::model_lines(input).size()) +
                              " filas. Proceso finalizado\r\nPuede cerrar la ventana\r\n";
  require(ends_with(api.written, summary), "summary differs");
  return 0;
}
