#pragma once

#include <cstddef>
#include <string>

#include "platform/console_api.h"
#include "platform/us_keyboard.h"

namespace quibrel::platform {

/// Turns the bytes a terminal sends for key strokes into the key events a Windows console
/// would deliver for the same keys, so that one key rule decides on both systems.
/// A key whose bytes arrive over several reads is put together across them.
class TerminalKeyParser {
 public:
  /// Appends bytes read from the terminal.
  void feed(const char* bytes, std::size_t length);

  /// Takes the next complete key (as its key-down event). With `input_idle` set, no further
  /// byte is on its way, so an unfinished sequence is taken as it stands (a lone ESC is Esc).
  /// False when no key is complete.
  bool next_key(KeyEvent& key, bool input_idle);

  /// True while bytes of an unfinished key wait for the rest.
  bool pending() const { return !bytes_.empty(); }

 private:
  std::string bytes_;
};

/// The key event of one byte that is a key of its own (a character or a control byte).
KeyEvent key_for_byte(unsigned char byte);

}  // namespace quibrel::platform
