/*
 * Connects the console control handler to the end-of-run pause. The handler's removal is
 * registered at exit before the handler is installed, and close, log-off and shut-down are
 * recorded as a key press on the process console.
 */
#include "console/break_handler.h"

#include "console/console.h"
#include "platform/control_events.h"
#include "platform/runtime.h"

namespace quibrel {

void install_break_handler() {
  platform::register_at_exit(remove_break_handler);
  platform::set_control_handler(console_break_handler, true);
}

bool console_break_handler(std::uint32_t control_type) {
  switch (control_type) {
    case platform::kCtrlClose:
    case platform::kCtrlLogoff:
    case platform::kCtrlShutdown:
      process_console().record_key_press();
      return true;
    default:
      return false;
  }
}

void remove_break_handler() {
  if (process_console().polled()) platform::set_control_handler(console_break_handler, false);
}

}  // namespace quibrel
