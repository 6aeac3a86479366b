#pragma once

#include <cstddef>
#include <string>

#include "platform/console_api.h"
#include "platform/us_keyboard.h"

namespace quibrel::platform {

/// Turns the bytes a terminal sends for key strokes into the key events a Windows console
/// would deliver for the same keys, so that one key rule decides on both systems. Mouse and
/// focus reports (sent while an earlier program left reporting on) become mouse and focus
/// records, as in a Windows console. An event whose bytes arrive over several reads is put
/// together across them.
class TerminalKeyParser {
 public:
  /// Appends bytes read from the terminal.
  void feed(const char* bytes, std::size_t length);

  /// Takes the next complete event: a key (as its key-down event), a mouse or a focus report.
  /// With `input_idle` set, no further byte is on its way, so an unfinished sequence is taken
  /// as it stands (a lone ESC is Esc). False when no event is complete.
  bool next_record(InputRecord& record, bool input_idle);

  /// True while bytes of an unfinished event wait for the rest.
  bool pending() const { return !bytes_.empty(); }

 private:
  std::string bytes_;
};

/// The key event of one byte that is a key of its own (a character or a control byte).
KeyEvent key_for_byte(unsigned char byte);

}  // namespace quibrel::platform
