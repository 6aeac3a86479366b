// Preloaded into the real binary by the terminal tests, to put a signal or a move to the
// background exactly where a race would put it on a busy machine. Each hook is on only when
// its variables are set:
//
//   QUIBREL_SLOW_RESTORE_MARK=FILE   every tcsetattr that puts canonical mode back (a restore)
//       first notes itself in FILE ("r"), then waits a second, so that a signal the test sends
//       once the note is there lands inside the restore every time.
//   QUIBREL_HOLD_KEY_MODE=before|after, QUIBREL_HOLD_MARK=FILE, QUIBREL_HOLD_RELEASE=FILE
//       the first tcsetattr that puts key mode on (canonical mode off) is held, before or after
//       the real call, until the test creates the release file: "h" in the mark file says it
//       is held, and "d" once the call returns, so the test moves the process around while
//       it is held and then knows when the call is done.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using TcsetattrFunction = int (*)(int, int, const termios*);

TcsetattrFunction g_real_tcsetattr = nullptr;
const char* g_restore_mark = nullptr;
const char* g_hold_when = nullptr;
const char* g_hold_mark = nullptr;
const char* g_hold_release = nullptr;
bool g_held_once = false;

// Looked up before main, so that the wrapper does nothing unsafe inside a signal handler.
__attribute__((constructor)) void find_real_tcsetattr() {
  g_real_tcsetattr = reinterpret_cast<TcsetattrFunction>(dlsym(RTLD_NEXT, "tcsetattr"));
  g_restore_mark = std::getenv("QUIBREL_SLOW_RESTORE_MARK");
  g_hold_when = std::getenv("QUIBREL_HOLD_KEY_MODE");
  g_hold_mark = std::getenv("QUIBREL_HOLD_MARK");
  g_hold_release = std::getenv("QUIBREL_HOLD_RELEASE");
}

void note(const char* path, const char* what) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, what, 1);
  (void)written;
  close(fd);
}

void sleep_for(long nanoseconds) {
  timespec left{nanoseconds / 1000000000L, nanoseconds % 1000000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void hold_until_released() {
  note(g_hold_mark, "h");
  while (access(g_hold_release, F_OK) != 0) sleep_for(10000000L);
}

bool holds_key_mode(const termios* settings, const char* when) {
  if (g_held_once || g_hold_when == nullptr || g_hold_mark == nullptr ||
      g_hold_release == nullptr || (settings->c_lflag & ICANON) != 0) {
    return false;
  }
  return std::strcmp(g_hold_when, when) == 0;
}

int held_key_mode(int fd, int action, const termios* settings) {
  const bool before = holds_key_mode(settings, "before");
  const bool after = holds_key_mode(settings, "after");
  g_held_once = true;
  if (before) hold_until_released();
  const int result = g_real_tcsetattr(fd, action, settings);
  const int error = errno;
  if (after) hold_until_released();
  note(g_hold_mark, "d");
  errno = error;
  return result;
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  if (!g_held_once && (holds_key_mode(settings, "before") || holds_key_mode(settings, "after"))) {
    return held_key_mode(fd, action, settings);
  }
  if (g_restore_mark != nullptr && (settings->c_lflag & ICANON) != 0) {
    note(g_restore_mark, "r");
    sleep_for(1000000000L);
  }
  return g_real_tcsetattr(fd, action, settings);
}
