// Console control events on Windows: the system calls the handler on a thread of its own.
#include <windows.h>

#include <atomic>

#include "platform/control_events.h"

namespace quibrel::platform {
namespace {

std::atomic<ControlHandler> control_handler{nullptr};
static_assert(std::atomic<ControlHandler>::is_always_lock_free);

BOOL WINAPI on_control_event(DWORD control_type) {
  const ControlHandler handler = control_handler.load();
  return handler != nullptr && handler(control_type) ? TRUE : FALSE;
}

}  // namespace

void set_control_handler(ControlHandler handler, bool add) {
  if (add) control_handler.store(handler);
  SetConsoleCtrlHandler(on_control_event, add ? TRUE : FALSE);
}

}  // namespace quibrel::platform
