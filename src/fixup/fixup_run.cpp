#include "fixup/fixup_run.h"

#include <charconv>
#include <cstdint>
#include <string>

#include "console/console.h"
#include "fixup/record.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

constexpr std::string_view kBanner = "Programa: quibrel.exe / soporte@quibrel.es / Enero 2026";

// Messages that name a file go out in their parts: printing allocates nothing, so no lack of
// memory can keep a message, the report of a failure included, from being printed.
void print_introduction(Console& console, const FixupPaths& paths) {
  console.print_line(kBanner);
  console.print_empty_line();
  console.print_text("Este programa abre el archivo ");
  console.print_line(paths.input);
  console.print_line(" y realiza modificaciones en un nuevo archivo");
  console.print_text(" llamado ");
  console.print_text(paths.output);
  console.print_line(" para que lo reconozca la AEAT.");
  console.print_empty_line();
}

int report_failure(Console& console, std::string_view what, std::string_view path) {
  console.print_text(what);
  console.print_line(path);
  return -1;
}

// Line 1 goes to the output piece by piece as it is read: it is never held whole, however
// long it is. False when the input failed within it.
bool copy_first_line(TextFileChannel& input, TextFileChannel& output) {
  LinePiece piece;
  do {
    if (input.read_piece(piece) != ChannelStatus::Ok) return false;
    if (piece.ends_line) {
      output.write_line(piece.bytes);
    } else {
      output.write_part(piece.bytes);
    }
  } while (!piece.ends_line && output.failure() == ChannelStatus::Ok);
  return true;
}

// Writes line 1 as it is and every later line as its record; returns the number of lines.
// Stops at the first lost byte: the copy is then discarded. A later line is read only as far
// as its record keeps it, shown where the input channel holds it, and its record is handed
// over in its two parts: no line is held whole or copied on its way from the input's buffer
// to the output's, and the rest of a long line is skipped as it is read.
std::int64_t copy_records(TextFileChannel& input, TextFileChannel& output) {
  if (input.at_end() || !copy_first_line(input, output)) return 0;
  std::int64_t count = 1;
  std::string_view kept;
  while (output.failure() == ChannelStatus::Ok && !input.at_end()) {
    if (input.read_line_prefix(kept, kKeptPrefixLength) != ChannelStatus::Ok) break;
    const RecordParts record = rewrite_record(kept);
    output.write_line(record.kept, record.tail);
    ++count;
  }
  return count;
}

void print_summary(Console& console, const FixupPaths& paths, std::int64_t count) {
  console.print_text("Archivo nuevo generado: ");
  console.print_text(paths.output);
  console.print_line(" listo para la AEAT");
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
  console.print_text("Archivo cargado: ");
  console.print_line(paths.input);
  const std::int64_t count = copy_records(input, output);
  // The input's close reports a read failure, and an input whose end failed its check.
  const bool read_failed = input.close() != ChannelStatus::Ok;
  // The copy is complete only once its bytes are on stable storage: some disks report a loss
  // only then. The flush also reports any bytes lost before it; the close, any it meets.
  if (read_failed || output.flush() != ChannelStatus::Ok || output.close() != ChannelStatus::Ok) {
    output.discard();  // an incomplete copy must never be filed
    return report_failure(console, read_failed ? "ERROR: reading file " : "ERROR: writing file ",
                          read_failed ? paths.input : paths.output);
  }
  print_summary(console, paths, count);
  console.wait_for_key();
  return 0;
}

int run_fixup() {
  return run_fixup(process_console(), kFixupPaths);
}

}  // namespace quibrel
