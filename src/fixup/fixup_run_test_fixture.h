#pragma once

// The run's tests: the run on files of a fresh folder of the test's own, with standard output
// redirected, so that every byte it prints is collected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "console/console.h"
#include "console/simulated_console.h"
#include "fixup/fixup_run.h"
#include "support/temp_folder.h"
#include "support/utf8_path.h"
#include "textfile/text_file_channel.h"

namespace quibrel::fixup_test {

namespace fs = std::filesystem;

// The run's paths are UTF-8 bytes, as the channel takes them; the files are reached through them
// as paths, never as ANSI bytes (a temporary folder may have accents).
inline std::string read_file(std::string_view path) {
  std::ifstream file(path_of_utf8(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void write_file(std::string_view path, const std::string& bytes) {
  std::ofstream(path_of_utf8(path), std::ios::binary) << bytes;
}

inline const std::string kTail = "000000" + std::string(195, ' ');

class FixupRunTest : public ::testing::Test {
 protected:
  // Standard output redirected to a file and no console input: every byte the run prints is
  // collected in `api_.file_output`, and the pause returns at once.
  FixupRunTest() {
    api_.output_is_console = false;
    api_.input_is_console = false;
  }
  void TearDown() override { close_all(); }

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

  SimulatedConsole api_{80, 25, 0, 24};
  TempFolder folder_;  // a folder of this test's own, so that runs at once never share one
  std::string input_ = folder_.path("Mod347.txt");
  std::string output_ = folder_.path("Mod347_ok.txt");
};

}  // namespace quibrel::fixup_test
