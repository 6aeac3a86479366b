#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/console_api.h"

namespace quibrel {

/// The program's channel to the user: messages on standard output and the end-of-run pause.
/// One per process (`process_console`); tests build their own over a simulated console.
class Console {
 public:
  /// `on_first_poll` runs once, at the first `poll_input`, after `polled` is set.
  explicit Console(platform::ConsoleApi& api, void (*on_first_poll)() = nullptr);

  /// Writes the text; an empty text writes nothing.
  void print_text(std::string_view text);
  /// Writes the text, then CR LF as a write of its own.
  void print_line(std::string_view text);
  /// Writes CR LF.
  void print_empty_line();
  /// The one write primitive: acquires the console on first use, then lays the bytes into the
  /// screen buffer or writes them unchanged. Never reports a failure.
  void write_bytes(const char* bytes, std::size_t length);

  /// The end-of-run pause: returns once a key press has been seen. Returns at once when
  /// standard input is not a console, since no key can ever arrive there.
  void wait_for_key();
  /// Reads every waiting input event and records the key presses among them.
  void poll_input();

  /// Sets the key-hit flag. Safe from any thread and from a signal handler.
  void record_key_press() { key_hit_.store(true); }
  /// Reads and clears the key-hit flag in one step, as the pause does.
  bool take_key_hit() { return key_hit_.exchange(false); }
  /// True once the first poll has run.
  bool polled() const { return polled_; }

 private:
  /// Where the cursor goes and how far the window and the buffer's contents move while one
  /// write is laid out in the screen buffer.
  struct Layout;

  void acquire();
  void read_window_rectangle();
  bool takes_raw_path() const;
  void write_raw(const char* bytes, std::size_t length);
  void write_console(const char* bytes, std::size_t length);
  Layout start_layout();
  bool write_piece(const char* bytes, std::size_t length, Layout& layout);
  void next_row(Layout& layout);
  void scroll_up(const Layout& layout, int rows);
  void blank_rows(const Layout& layout, int first, int count);
  void finish_console_write(const Layout& layout);
  void handle_event(const platform::InputRecord& record);
  void handle_key(const platform::KeyEvent& key);

  platform::ConsoleApi& api_;
  void (*on_first_poll_)();
  platform::ConsoleHandle input_ = nullptr;
  platform::ConsoleHandle output_ = nullptr;
  bool acquired_ = false;
  bool input_is_console_ = false;
  platform::SmallRect window_;  // left 0, top, buffer width - 1, bottom; all 0 when unknown
  int window_rows_ = 0;         // taken at the first console write, then kept
  std::atomic<bool> key_hit_{false};
  std::uint32_t alt_number_ = 0;
  bool polled_ = false;
};

static_assert(std::atomic<bool>::is_always_lock_free, "the key-hit flag is set from handlers");

/// The process-wide console, over the system's console; acquired by its first write.
Console& process_console();

}  // namespace quibrel
