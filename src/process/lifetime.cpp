#include "process/lifetime.h"

#include <cstdlib>
#include <exception>
#include <utility>

#include "platform/runtime.h"
#include "process/allocation.h"
#include "textfile/text_file_channel.h"

namespace quibrel {
namespace {

// What no part of the run turns into a status, a lack of memory while the console is set up
// or during the pause say, still ends as a failure: with -1 through the at-exit list, so the
// terminal is put back and an open file closed, never in an abort. An output whose copy is not
// complete is abandoned first: the at-exit list would write it out and keep it, a partial copy
// with no message.
[[noreturn]] void end_with_failure() {
  static bool ending = false;
  if (std::exchange(ending, true)) std::_Exit(-1);  // the at-exit list itself failed
  abandon_open_outputs();
  std::exit(-1);
}

}  // namespace

void prepare_process() {
  // Before anything opens a file: a file that took the place of a closed standard descriptor
  // would receive the run's messages. Where none can be filled, the run cannot be trusted.
  if (!platform::fill_closed_standard_descriptors()) std::_Exit(-1);
  // Memory for reporting a lack of memory (allocation.cpp): without it the run could not
  // report one.
  if (!reserve_memory_for_failures()) std::_Exit(-1);
  std::set_terminate(end_with_failure);
  // A closed pipe or a file-size limit then makes a write fail, which the run drops (a message)
  // or reports and cleans up after (the copy).
  platform::ignore_write_signals();
  // Before the input is opened: a lease break told with no handler would end the process.
  platform::take_lease_breaks();
  platform::set_floating_point_control();
  platform::set_user_ctype_locale();
  platform::register_at_exit(shutdown_runtime);
}

// close_all closes every channel still open and frees its record; that is all the shutdown
// releases. The console and the system's console calls live in static storage and are never
// destroyed, so they add no item to the at-exit list and stay usable by its items; on a
// terminal the console's queue of input events keeps its few heap blocks until the process
// ends.
void shutdown_runtime() {
  close_all();
}

}  // namespace quibrel
