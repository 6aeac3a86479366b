#include "console/break_handler.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "console/console.h"

namespace quibrel {
namespace {

// The process console is the real one here: the test reads and clears its key-hit flag, and
// never writes to it or polls it.
struct ControlCase {
  std::uint32_t control_type;
  bool handled;  // answered true, and recorded as a key press
};

constexpr ControlCase kControlCases[] = {
    {0, false},            // Ctrl+C: left to the system
    {1, false},            // Ctrl+Break: left to the system
    {2, true},             // the console window closed
    {3, false},            // no control event has this value
    {4, false},            // nor this one
    {5, true},             // log-off
    {6, true},             // shut-down
    {7, false},            // past the last control event
    {0xFFFFFFFFu, false},  // the widest value a control type can hold
};

TEST(ConsoleBreakHandler, HandlesCloseLogoffAndShutdownAsAKeyPressAndDeclinesTheRest) {
  Console& console = process_console();
  for (const ControlCase& c : kControlCases) {
    SCOPED_TRACE(testing::Message() << "control type " << c.control_type);
    console.take_key_hit();
    EXPECT_EQ(console_break_handler(c.control_type), c.handled);
    EXPECT_EQ(console.take_key_hit(), c.handled);
  }
  EXPECT_FALSE(console.polled()) << "the handler must not touch the console input";
}

}  // namespace
}  // namespace quibrel
