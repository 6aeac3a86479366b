#include <float.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "platform/runtime.h"

namespace quibrel::platform {
namespace {

// _onexit takes functions returning int; each registered item gets a slot and a trampoline.
constexpr std::size_t kAtExitSlots = 8;
AtExitItem at_exit_items[kAtExitSlots] = {};
std::size_t at_exit_count = 0;

template <std::size_t Slot>
int __cdecl run_at_exit_item() {
  at_exit_items[Slot]();
  return 0;
}

template <std::size_t... Slots>
constexpr auto make_trampolines(std::index_sequence<Slots...>) {
  return std::array<_onexit_t, sizeof...(Slots)>{run_at_exit_item<Slots>...};
}
constexpr auto kTrampolines = make_trampolines(std::make_index_sequence<kAtExitSlots>());

std::atomic<ControlHandler> control_handler{nullptr};
static_assert(std::atomic<ControlHandler>::is_always_lock_free);

// Called by the system on a thread of its own.
BOOL WINAPI on_control_event(DWORD control_type) {
  const ControlHandler handler = control_handler.load();
  return handler != nullptr && handler(control_type) ? TRUE : FALSE;
}

}  // namespace

void register_at_exit(AtExitItem item) {
  if (at_exit_count == kAtExitSlots) return;
  at_exit_items[at_exit_count] = item;
  _onexit(kTrampolines[at_exit_count]);
  ++at_exit_count;
}

// The console's messages go to the handles that GetStdHandle returns, which only SetStdHandle
// changes: a file the program opens gets a handle of its own and can never become one of them.
bool fill_closed_standard_descriptors() {
  return true;
}

void ignore_write_signals() {}

void set_floating_point_control() {
  // The x64 C library refuses a precision request through _controlfp, so rounding goes
  // through it and the 64-bit significand straight to the x87 control word.
  _controlfp(_RC_NEAR, _MCW_RC);
  unsigned short control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  control = static_cast<unsigned short>((control & ~0x0F00u) | 0x0300u);
  __asm__ volatile("fldcw %0" : : "m"(control));
}

void set_user_ctype_locale() {
  std::setlocale(LC_CTYPE, "");
}

void set_control_handler(ControlHandler handler, bool add) {
  if (add) control_handler.store(handler);
  SetConsoleCtrlHandler(on_control_event, add ? TRUE : FALSE);
}

}  // namespace quibrel::platform
