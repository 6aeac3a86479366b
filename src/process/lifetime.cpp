#include "process/lifetime.h"

#include "platform/runtime.h"
#include "textfile/text_file_channel.h"

namespace quibrel {

void prepare_process() {
  platform::set_floating_point_control();
  platform::set_user_ctype_locale();
  platform::register_at_exit(shutdown_runtime);
}

// The process-wide state lives in static storage and holds no memory of its own beyond the
// open channels, which close_all releases.
void shutdown_runtime() {
  close_all();
}

}  // namespace quibrel
