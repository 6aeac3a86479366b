#pragma once

#include <cstdint>

#include "platform/console_api.h"

namespace quibrel {

/// True when a key-down event is a key press: it carries a character, or it is one of the keys
/// without a character (function keys, the navigation block, keypad Enter...) that the
/// extended-key table accepts with the event's modifiers. Modifier and lock keys alone are not.
bool is_key_press(const platform::KeyEvent& key, platform::ConsoleApi& api);

/// Handles one key event (a key-down once per repeat), including the number typed on the
/// numeric keypad while Alt is held, which `alt_number` accumulates until Alt is released.
/// Returns true when the event records a key press.
bool handle_key_event(const platform::KeyEvent& key, std::uint32_t& alt_number,
                      platform::ConsoleApi& api);

}  // namespace quibrel
