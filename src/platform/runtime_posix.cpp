/*
 * Start-up steps for POSIX systems, each a thin wrapper over C library or system calls;
 * take_lease_breaks leaves the signal to the input hold and drops its result.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cfenv>
#include <clocale>
#include <csignal>
#include <cstdlib>

#include "platform/input_hold_posix.h"
#include "platform/runtime.h"
#include "platform/x87_control.h"

namespace quibrel::platform {

void register_at_exit(AtExitItem item) {
  std::atexit(item);
}

bool fill_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only F_GETFD failing with EBADF marks a closed descriptor; any other outcome leaves it
    // alone.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, since those below it are open by now.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    // Landing on another number leaves this slot empty, so that descriptor is closed and false
    // returned.
    if (opened == fd) continue;
    if (opened >= 0) ::close(opened);
    return false;
  }
  return true;
}

void ignore_write_signals() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  sigaction(SIGXFSZ, &ignore, nullptr);
}

void take_lease_breaks() {
  take_lease_break_signal();
}

void set_floating_point_control() {
  set_x87_control_word();
  std::fesetround(FE_TONEAREST);
}

void set_user_ctype_locale() {
  std::setlocale(LC_CTYPE, "");
}

}  // namespace quibrel::platform
