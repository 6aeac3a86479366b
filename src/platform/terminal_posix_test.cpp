// The console's messages from the background of a terminal set to `tostop`, around the pause:
// a job in a process group of its own on a fresh pseudo-terminal, whose foreground is its
// session leader's group, as a shell's is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "platform/console_api.h"
#include "platform/control_events.h"

namespace quibrel::platform {
namespace {

// How the job ended, as the session leader reports it in its exit code.
constexpr int kWritten = 0;     // the whole message written
constexpr int kNotWritten = 1;  // the write failed: the message dropped
constexpr int kStopped = 2;     // stopped by SIGTTOU, as any background job writing there
constexpr int kOtherEnd = 3;    // anything else (a guard's SIGALRM: the write never returned)
constexpr int kNoTerminal = 4;  // the session could not be set up

enum class When { DuringThePause, AfterThePause };

bool control_handler(std::uint32_t) {
  return false;
}

// The job: the pause's first poll in the background (the pause takes its signals there), the
// pause ended where `when` says, and a message.
[[noreturn]] void run_job(int terminal, When when, bool ignore_ttou) {
  setpgid(0, 0);
  dup2(terminal, 0);
  dup2(terminal, 1);
  if (ignore_ttou) signal(SIGTTOU, SIG_IGN);
  alarm(20);  // a guard against a write that never returns, not a speed check
  ConsoleApi& api = system_console_api();
  InputRecord record;
  std::uint32_t count = 0;
  api.PeekConsoleInputA(api.GetStdHandle(StdHandle::Input), record, count);
  set_control_handler(control_handler, true);
  if (when == When::AfterThePause) set_control_handler(control_handler, false);
  std::uint32_t written = 0;
  const bool done = api.WriteFile(api.GetStdHandle(StdHandle::Output), "fin\r\n", 5, written);
  _exit(done && written == 5 ? kWritten : kNotWritten);
}

// The session leader: the terminal as its controlling one, set to `tostop`, the job started
// in the background, and how the job ended.
[[noreturn]] void run_session(const char* terminal_name, When when, bool ignore_ttou) {
  setsid();
  const int terminal = open(terminal_name, O_RDWR);
  termios settings{};
  if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0 || tcgetattr(terminal, &settings) != 0) {
    _exit(kNoTerminal);
  }
  settings.c_lflag |= TOSTOP;
  tcsetattr(terminal, TCSANOW, &settings);
  const pid_t job = fork();
  if (job == 0) run_job(terminal, when, ignore_ttou);
  setpgid(job, job);
  int status = 0;
  waitpid(job, &status, WUNTRACED);
  if (WIFSTOPPED(status)) {
    const bool by_ttou = WSTOPSIG(status) == SIGTTOU;
    kill(job, SIGKILL);
    waitpid(job, &status, 0);
    _exit(by_ttou ? kStopped : kOtherEnd);
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : kOtherEnd);
}

int job_end(When when, bool ignore_ttou) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return kNoTerminal;
  const pid_t session = fork();
  if (session == 0) run_session(ptsname(master), when, ignore_ttou);
  int status = 0;
  waitpid(session, &status, 0);
  close(master);
  return WIFEXITED(status) ? WEXITSTATUS(status) : kOtherEnd;
}

TEST(TerminalTest, AMessageFromTheBackgroundOfATostopTerminalNeverLoops) {
  struct Case {
    const char* name;
    When when;
    bool ignore_ttou;
    int end;
  };
  // clang-format off
  const Case cases[] = {
      {"during the pause: dropped",                        When::DuringThePause, false, kNotWritten},
      {"after the pause: stopped, as any background job",  When::AfterThePause,  false, kStopped},
      {"after the pause, SIGTTOU ignored: written",        When::AfterThePause,  true,  kWritten},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(job_end(c.when, c.ignore_ttou), c.end);
  }
}

}  // namespace
}  // namespace quibrel::platform
