// The end-of-run pause: the console input polled until a key press is seen.
#include <type_traits>

#include "console/break_handler.h"
#include "console/console.h"
#include "console/key_rule.h"

namespace quibrel {

namespace {

constexpr std::uint32_t kPollInterval = 50;  // milliseconds between two looks at the input

}  // namespace

void Console::wait_for_key() {
  for (;;) {
    poll_input();
    if (take_key_hit()) return;
    // Without console input no key can ever arrive: scripts and pipes must not hang here.
    if (!input_is_console_) return;
    api_.Sleep(kPollInterval);
  }
}

// Consumes every waiting event; none is ever given back to the console.
void Console::poll_input() {
  if (!polled_) {
    polled_ = true;
    if (on_first_poll_ != nullptr) on_first_poll_();
  }
  platform::InputRecord record;
  std::uint32_t count = 0;
  while (api_.PeekConsoleInputA(input_, record, count) && count != 0) {
    api_.ReadConsoleInputA(input_, record, count);
    handle_event(record);
  }
}

// Only key events count; mouse, focus, menu and resize events are dropped.
void Console::handle_event(const platform::InputRecord& record) {
  if (record.kind != platform::InputRecord::Kind::Key) return;
  const platform::KeyEvent& key = record.key;
  const unsigned times = key.key_down ? key.repeat_count : 1u;
  for (unsigned i = 0; i < times; ++i) handle_key(key);
}

void Console::handle_key(const platform::KeyEvent& key) {
  if (handle_key_event(key, alt_number_, api_)) record_key_press();
}

// The at-exit list reads the console after main has returned: it must never be destroyed.
static_assert(std::is_trivially_destructible_v<Console>);

Console& process_console() {
  static Console console(platform::system_console_api(), install_break_handler);
  return console;
}

}  // namespace quibrel
