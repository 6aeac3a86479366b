#pragma once

// Start-up work for the whole process, before its first message. Console control events are
// in platform/control_events.h.
namespace quibrel::platform {

/// An item of the C library's at-exit list.
using AtExitItem = void (*)();

/// Appends an item to the at-exit list; `exit` runs the items last registered first.
void register_at_exit(AtExitItem item);

/// Rounding to nearest and a 64-bit significand, the exception masks left as they are.
void set_floating_point_control();

/// Character classification and multibyte conversion follow the user's default locale.
void set_user_ctype_locale();

/// Opens the null device on each of the standard descriptors 0, 1 and 2 that is closed (0 for
/// reading, 1 and 2 for writing), so that no file the program opens takes one of their places.
/// False when one could not be filled. On Windows there is nothing to fill.
bool fill_closed_standard_descriptors();

/// A write that cannot be made fails instead of ending the process: one to a pipe whose reader
/// has gone (SIGPIPE), which a message drops, and one beyond the file-size limit (SIGXFSZ),
/// which the run reports. On Windows there are no such signals.
void ignore_write_signals();

/// Linux: takes the signal by which the system tells that another program wants to write an
/// input the run holds (a lease break), before any file is opened and whatever disposition or
/// mask the process was started with: its handler gives the lease back at once, so that the
/// writer waits milliseconds, and records the break, which makes the read fail. The handler
/// stays to the end of the process. On Windows, whose share modes keep writers out, nothing.
void take_lease_breaks();

}  // namespace quibrel::platform
