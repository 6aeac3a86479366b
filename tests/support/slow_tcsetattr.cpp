// Preloaded into the real binary by the tests of the terminal's restore: every tcsetattr that
// puts canonical mode back (a restore) first notes itself in the file that
// QUIBREL_SLOW_RESTORE_MARK names, then waits a second, so that a signal the test sends once
// the note is there lands inside the restore every time.
#include <dlfcn.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

using TcsetattrFunction = int (*)(int, int, const termios*);

TcsetattrFunction g_real_tcsetattr = nullptr;
const char* g_mark_path = nullptr;

// Looked up before main, so that the wrapper does nothing unsafe inside a signal handler.
__attribute__((constructor)) void find_real_tcsetattr() {
  g_real_tcsetattr = reinterpret_cast<TcsetattrFunction>(dlsym(RTLD_NEXT, "tcsetattr"));
  g_mark_path = std::getenv("QUIBREL_SLOW_RESTORE_MARK");
}

void note_restore() {
  if (g_mark_path == nullptr) return;
  const int fd = open(g_mark_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  if (fd < 0) return;
  const ssize_t written = write(fd, "r", 1);
  (void)written;
  close(fd);
}

void wait_a_second() {
  timespec left{1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int tcsetattr(int fd, int action, const termios* settings) {
  if ((settings->c_lflag & ICANON) != 0) {
    note_restore();
    wait_a_second();
  }
  return g_real_tcsetattr(fd, action, settings);
}
