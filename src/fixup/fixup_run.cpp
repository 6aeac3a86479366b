#include "fixup/fixup_run.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fixup/record.h"
#include "platform/file.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

constexpr std::string_view kBanner = "Programa: quibrel.exe / soporte@quibrel.es / Enero 2026";

std::string joined(std::string_view first, std::string_view second, std::string_view third = {}) {
  std::string text;
  text.reserve(first.size() + second.size() + third.size());
  text.append(first).append(second).append(third);
  return text;
}

void print_introduction(Console& console, const FixupPaths& paths) {
  console.print_line(kBanner);
  console.print_empty_line();
  console.print_line(joined("Este programa abre el archivo ", paths.input));
  console.print_line(" y realiza modificaciones en un nuevo archivo");
  console.print_line(joined(" llamado ", paths.output, " para que lo reconozca la AEAT."));
  console.print_empty_line();
}

int report_failure(Console& console, std::string_view what, std::string_view path) {
  console.print_text(what);
  console.print_line(path);
  return -1;
}

// Writes line 1 as it is and every later line as its record; returns the number of lines.
// Stops at the first lost byte: the copy is then discarded. Lines are shown where the input
// channel holds them and records are handed over in their two parts, so no line is copied on
// its way from the input's buffer to the output's.
std::int64_t copy_records(TextFileChannel& input, TextFileChannel& output) {
  std::string_view line;
  std::int64_t count = 0;
  while (!input.at_end()) {
    input.read_line_view(line);
    if (input.failure() != ChannelStatus::Ok) break;
    if (count == 0) {
      output.write_line(line);
    } else {
      const RecordParts record = rewrite_record(line);
      output.write_line(record.kept, record.tail);
    }
    ++count;
    if (output.failure() != ChannelStatus::Ok) break;
  }
  return count;
}

// An incomplete copy must never be filed. It is emptied through its own handle first, so that
// where the removal fails (a folder the user cannot write to), an empty file remains, never a
// partial one; removing a link to it removes the link, and the emptied target remains.
void discard_copy(TextFileChannel& output, std::string_view path) {
  output.empty();
  output.close();
  platform::remove_file(path);
}

void print_summary(Console& console, const FixupPaths& paths, std::int64_t count) {
  console.print_line(joined("Archivo nuevo generado: ", paths.output, " listo para la AEAT"));
  console.print_text("Procesadas ");
  console.print_text(count_form(count));
  console.print_line(" filas. Proceso finalizado");
  console.print_line("Puede cerrar la ventana");
}

}  // namespace

std::string count_form(std::int64_t count) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, count);
  std::string text(digits, result.ptr);
  if (count >= 0) text.insert(text.begin(), ' ');
  return text;
}

int run_fixup(Console& console, const FixupPaths& paths) {
  print_introduction(console, paths);
  TextFileChannel input;
  if (input.open_for_reading(paths.input) != ChannelStatus::Ok) {
    return report_failure(console, "ERROR: opening file ", paths.input);
  }
  // On failure the input stays open: the end-of-process work closes it.
  TextFileChannel output;
  if (output.open_for_writing(paths.output) != ChannelStatus::Ok) {
    return report_failure(console, "ERROR: opening file ", paths.output);
  }
  console.print_line(joined("Archivo cargado: ", paths.input));
  const std::int64_t count = copy_records(input, output);
  input.close();
  const bool read_failed = input.failure() != ChannelStatus::Ok;
  // The copy is complete only once its bytes are on stable storage: some disks report a loss
  // only then. The flush also reports any bytes lost before it.
  const bool written = !read_failed && output.flush() == ChannelStatus::Ok;
  if (read_failed || !written) {
    discard_copy(output, paths.output);
    return report_failure(console, read_failed ? "ERROR: reading file " : "ERROR: writing file ",
                          read_failed ? paths.input : paths.output);
  }
  if (output.close() != ChannelStatus::Ok) {
    platform::remove_file(paths.output);
    return report_failure(console, "ERROR: writing file ", paths.output);
  }
  print_summary(console, paths, count);
  console.wait_for_key();
  return 0;
}

int run_fixup() {
  return run_fixup(process_console(), kFixupPaths);
}

}  // namespace quibrel
