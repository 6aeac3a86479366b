/*
 * Checks TerminalKeyParser against byte strings a terminal sends, each mapped to the key, mouse or
 * focus records expected from it, and checks `unshifted_char_of` against a table of virtual keys.
 * `keys_of` is the one driver: it feeds each read, drains the records complete so far with
 * `input_idle` false, then drains once more with it true and requires that nothing stays pending.
 * Records are reduced to `Key` so a whole list can be compared and printed by gtest.
 */
#include "platform/terminal_keys_posix.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace quibrel::platform {
namespace {

using Kind = InputRecord::Kind;

// What the key rule looks at in a key event; a mouse or focus record is its kind alone.
struct Key {
  std::uint16_t vk;
  std::uint16_t scan;
  // Holds the character as unsigned, so a byte such as 0xC3 compares as 195, never as a negative
  // value.
  int ch;
  std::uint32_t state;
  // Defaults to a key, so every four-value braced list in the tables is a key event.
  Kind kind = Kind::Key;

  // Compares all five fields; a mouse or focus record equals kMouse or kFocus only because `seen`
  // zeroes its other four.
  bool operator==(const Key&) const = default;
};

// Lets gtest print a mismatched Key readably, with the control state in hex.
std::ostream& operator<<(std::ostream& out, const Key& key) {
  if (key.kind != Kind::Key) return out << (key.kind == Kind::Mouse ? "{mouse}" : "{focus}");
  return out << "{vk " << key.vk << ", scan " << key.scan << ", ch " << key.ch << ", state 0x"
             << std::hex << key.state << std::dec << "}";
}

Key seen(const InputRecord& record) {
  // A mouse or focus record carries nothing the key rule looks at: only its kind is kept.
  if (record.kind != Kind::Key) return {0, 0, 0, 0, record.kind};
  const KeyEvent& event = record.key;
  // The cast goes through unsigned char so a byte at or above 0x80 keeps its value (0xB1 stays
  // 177).
  return {event.virtual_key, event.scan_code, static_cast<unsigned char>(event.ch),
          event.control_state};
}

// Feeds each read in turn, taking the keys complete after it; then the input falls idle.
std::vector<Key> keys_of(std::initializer_list<std::string_view> reads) {
  TerminalKeyParser parser;
  std::vector<Key> keys;
  InputRecord event;
  for (const std::string_view read : reads) {
    parser.feed(read.data(), read.size());
    // Not idle here: an unfinished sequence stays in the parser until the next read or the idle
    // drain below.
    while (parser.next_record(event, false)) {
      // Every key record the parser gives must be a key-down event.
      EXPECT_TRUE(event.kind != Kind::Key || event.key.key_down);
      keys.push_back(seen(event));
    }
  }
  while (parser.next_record(event, true)) keys.push_back(seen(event));
  // After the idle drain every byte must have become a record.
  EXPECT_FALSE(parser.pending());
  return keys;
}

constexpr std::uint32_t kEnh = kEnhancedKey;
constexpr std::uint32_t kShift = kShiftPressed;
constexpr std::uint32_t kCtrl = kLeftCtrlPressed;
constexpr std::uint32_t kAlt = kLeftAltPressed;

// The record expected for both CR and LF.
const Key kEnter{0x0D, 28, 13, 0};
const Key kEsc{0x1B, 1, 27, 0};
// What a sequence the parser does not recognise, or one cut short, turns into: no virtual key or
// scan code, and ESC as its character.
const Key kUnknown{0, 0, 27, 0};
const Key kUp{0x26, 72, 0, kEnh};
const Key kMouse{0, 0, 0, 0, Kind::Mouse};
const Key kFocus{0, 0, 0, 0, Kind::Focus};

struct Case {
  const char* name;
  std::string bytes;
  std::vector<Key> keys;
};

// Each row is fed as a single read; splitting across reads is tested separately.
const Case kCases[] = {
    {"lower-case letter", "a", {{'A', 30, 'a', 0}}},
    {"upper-case letter carries Shift", "Q", {{'Q', 16, 'Q', kShift}}},
    {"digits", "10", {{'1', 2, '1', 0}, {'0', 11, '0', 0}}},
    {"space", " ", {{0x20, 57, ' ', 0}}},
    {"shifted punctuation", "?", {{0xBF, 53, '?', kShift}}},
    {"Enter as CR", "\r", {kEnter}},
    {"Enter as LF", "\n", {kEnter}},
    {"Tab", "\t", {{0x09, 15, 9, 0}}},
    {"Backspace as DEL", "\x7f", {{0x08, 14, 8, 0}}},
    {"Backspace as BS", "\b", {{0x08, 14, 8, 0}}},
    {"Ctrl with a letter", "\x04", {{'D', 32, 4, kCtrl}}},
    {"byte of a multibyte character", "\xc3\xb1", {{0, 0, 0xC3, 0}, {0, 0, 0xB1, 0}}},
    {"Esc alone", "\x1b", {kEsc}},
    {"Esc twice", "\x1b\x1b", {kEsc, kEsc}},
    {"Alt with a letter", "\x1bx", {{'X', 45, 'x', kAlt}}},
    {"Up, CSI form", "\x1b[A", {kUp}},
    {"Down, CSI form", "\x1b[B", {{0x28, 80, 0, kEnh}}},
    {"Right, SS3 form", "\x1bOC", {{0x27, 77, 0, kEnh}}},
    {"Left, SS3 form", "\x1bOD", {{0x25, 75, 0, kEnh}}},
    {"Ctrl+Up", "\x1b[1;5A", {{0x26, 72, 0, kEnh | kCtrl}}},
    {"Shift+Alt+Left", "\x1b[1;4D", {{0x25, 75, 0, kEnh | kShift | kAlt}}},
    {"Home, CSI H", "\x1b[H", {{0x24, 71, 0, kEnh}}},
    {"End, CSI F", "\x1b[F", {{0x23, 79, 0, kEnh}}},
    {"Home, CSI 1~", "\x1b[1~", {{0x24, 71, 0, kEnh}}},
    {"End, CSI 4~", "\x1b[4~", {{0x23, 79, 0, kEnh}}},
    {"Home, SS3 H", "\x1bOH", {{0x24, 71, 0, kEnh}}},
    {"Insert", "\x1b[2~", {{0x2D, 82, 0, kEnh}}},
    {"Delete", "\x1b[3~", {{0x2E, 83, 0, kEnh}}},
    {"PgUp", "\x1b[5~", {{0x21, 73, 0, kEnh}}},
    {"PgDn with Ctrl", "\x1b[6;5~", {{0x22, 81, 0, kEnh | kCtrl}}},
    {"F1 to F4, SS3 form",
     "\x1bOP\x1bOQ\x1bOR\x1bOS",
     {{0x70, 59, 0, 0}, {0x71, 60, 0, 0}, {0x72, 61, 0, 0}, {0x73, 62, 0, 0}}},
    {"Shift+F1, CSI form", "\x1b[1;2P", {{0x70, 59, 0, kShift}}},
    {"F5 to F8",
     "\x1b[15~\x1b[17~\x1b[18~\x1b[19~",
     {{0x74, 63, 0, 0}, {0x75, 64, 0, 0}, {0x76, 65, 0, 0}, {0x77, 66, 0, 0}}},
    {"F9 to F12",
     "\x1b[20~\x1b[21~\x1b[23~\x1b[24~",
     {{0x78, 67, 0, 0}, {0x79, 68, 0, 0}, {0x7A, 87, 0, 0}, {0x7B, 88, 0, 0}}},
    {"F1 of the linux console", "\x1b[[A", {{0x70, 59, 0, 0}}},
    {"keypad 5 without Num Lock", "\x1b[E", {{0x0C, 76, 0, 0}}},
    {"keypad Enter in application mode", "\x1bOM", {{0x0D, 28, 13, kEnh}}},
    {"Shift+Tab", "\x1b[Z", {{0x09, 15, 9, kShift}}},
    {"unknown final byte", "\x1b[42q", {kUnknown}},
    {"unknown tilde number", "\x1b[99~", {kUnknown}},
    {"focus in and out", "\x1b[I\x1b[O", {kFocus, kFocus}},
    {"SGR mouse press and release", "\x1b[<0;3;4M\x1b[<0;3;4m", {kMouse, kMouse}},
    {"classic mouse report, any bytes",
     "\x1b[M \xff\x1b"
     "q",
     {kMouse, {'Q', 16, 'q', 0}}},
    {"urxvt mouse report", "\x1b[32;3;4M", {kMouse}},
    {"classic mouse report cut short at rest", "\x1b[M !", {kMouse}},
    {"sequence cut by a control byte", "\x1b[1\r", {kUnknown, kEnter}},
    {"unfinished sequence at rest", "\x1b[1;5", {kUnknown}},
    {"several keys in one read", "x\x1b[Ay\r", {{'X', 45, 'x', 0}, kUp, {'Y', 21, 'y', 0}, kEnter}},
};

TEST(TerminalKeyParser, TurnsTerminalBytesIntoWindowsKeyEvents) {
  for (const Case& c : kCases) {
    // The row's name is added so that a failure says which case broke.
    EXPECT_EQ(keys_of({c.bytes}), c.keys) << c.name;
  }
}

TEST(TerminalKeyParser, PutsASequenceTogetherAcrossReads) {
  EXPECT_EQ(keys_of({"\x1b", "[", "A"}), std::vector<Key>{kUp});
  // The cut falls after the ';', so the modifier parameter 5 (Ctrl) and the final byte arrive in
  // the second read.
  EXPECT_EQ(keys_of({"\x1b[1;", "5A"}), (std::vector<Key>{{0x26, 72, 0, kEnh | kCtrl}}));
  EXPECT_EQ(keys_of({"\x1b[2", "4~z"}), (std::vector<Key>{{0x7B, 88, 0, 0}, {'Z', 44, 'z', 0}}));
  // A classic mouse report takes three bytes after ESC [ M, here ' ', '!' and '!' over two reads;
  // the trailing 'x' is then a key of its own.
  EXPECT_EQ(keys_of({"\x1b[M", " ", "!!x"}), (std::vector<Key>{kMouse, {'X', 45, 'x', 0}}));
}

TEST(TerminalKeyParser, WaitsForTheRestOfASequenceUntilTheInputFallsIdle) {
  TerminalKeyParser parser;
  InputRecord event;
  parser.feed("\x1b", 1);
  // A lone ESC may start a sequence, so while input is not idle it yields nothing.
  EXPECT_FALSE(parser.next_record(event, false));  // the start of a sequence, perhaps
  EXPECT_TRUE(parser.pending());
  ASSERT_TRUE(parser.next_record(event, true));  // nothing followed: Esc itself
  EXPECT_EQ(seen(event), kEsc);
  EXPECT_FALSE(parser.next_record(event, true));
}

TEST(TerminalKeyParser, TakesAnEndlessSequenceAsOneUnknownKey) {
  // An ESC [ followed by 100 digits that never reach a final byte.
  const std::string flood = "\x1b[" + std::string(100, '1');
  const std::vector<Key> keys = keys_of({flood});
  ASSERT_FALSE(keys.empty());
  // Only the first record is pinned down; any digits left after it must come out as plain
  // characters.
  EXPECT_EQ(keys.front(), kUnknown);
  for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_EQ(keys[i].ch, '1');
}

TEST(UnshiftedCharOf, GivesTheCharacterOnlyForKeysThatHaveOne) {
  const struct {
    std::uint32_t vk;
    std::uint32_t ch;
  } cases[] = {
      {'A', 'A'}, {'Z', 'Z'},   {'0', '0'},  {0x20, ' '}, {0x0D, '\r'}, {0x08, '\b'},
      {0x09, 9},  {0x1B, 0x1B}, {0x66, '6'}, {0xBA, ';'}, {0xBF, '/'},  {0x70, 0},
      {0x7B, 0},  {0x26, 0},    {0x24, 0},   {0x2E, 0},   {0x10, 0},    {0x11, 0},
      {0x12, 0},  {0x14, 0},    {0x5B, 0},   {0x0C, 0},
  };
  // Keys with a character give it unshifted (0xBF gives '/', not '?'); keys without one, such as
  // the F keys and modifiers in the table, give 0.
  for (const auto& c : cases) {
    EXPECT_EQ(unshifted_char_of(c.vk), c.ch) << "vk 0x" << std::hex << c.vk;
  }
}

}  // namespace
}  // namespace quibrel::platform
