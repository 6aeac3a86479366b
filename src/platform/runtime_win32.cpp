#include <float.h>
#include <windows.h>

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <utility>

#include "platform/runtime.h"
#include "platform/x87_control.h"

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

}  // namespace

void register_at_exit(AtExitItem item) {
  if (at_exit_count == kAtExitSlots) return;
  at_exit_items[at_exit_count] = item;
  _onexit(kTrampolines[at_exit_count]);
  ++at_exit_count;
}

// Nothing to fill: the console's messages go to the handles that GetStdHandle returns, and only
// SetStdHandle changes those, which the program never calls. A file it opens (CreateFile) gets
// a new handle of its own, so it cannot take the place of a missing standard handle either.
bool fill_closed_standard_descriptors() {
  return true;
}

void ignore_write_signals() {}

// The input's share mode keeps writers out: there is no lease to give back.
void take_lease_breaks() {}

void set_floating_point_control() {
#if defined(__i386__)
  // The 32-bit C library sets both fields of the x87 control word (and the SSE rounding).
  _controlfp(_PC_64 | _RC_NEAR, _MCW_PC | _MCW_RC);
#else
  // The x64 C library refuses a precision request through _controlfp, so rounding goes
  // through it and the 64-bit significand straight to the x87 control word.
  _controlfp(_RC_NEAR, _MCW_RC);
  set_x87_control_word();
#endif
}

void set_user_ctype_locale() {
  std::setlocale(LC_CTYPE, "");
}

}  // namespace quibrel::platform
