/*
 * Checks the key rule against a simulated console that answers MapVirtualKeyA as a US keyboard
 * would. One suite feeds single key-down events and expects is_key_press and handle_key_event to
 * agree. The other feeds whole event sequences through handle_key_event with one shared
 * alt_number, to check where a number typed on the keypad with Alt held records a press.
 */
#include "console/key_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/simulated_console.h"

namespace quibrel {
namespace {

using platform::KeyEvent;

constexpr std::uint32_t kShift = platform::kShiftPressed;
constexpr std::uint32_t kLeftCtrl = platform::kLeftCtrlPressed;
constexpr std::uint32_t kRightCtrl = platform::kRightCtrlPressed;
constexpr std::uint32_t kLeftAlt = platform::kLeftAltPressed;
constexpr std::uint32_t kRightAlt = platform::kRightAltPressed;
constexpr std::uint32_t kEnhanced = platform::kEnhancedKey;

// down and up keep only the KeyEvent of a key record; ch 0 marks a key without a character, and
// state carries the modifier, lock and enhanced-key bits.
KeyEvent down(std::uint16_t vk, std::uint16_t scan, char ch = 0, std::uint32_t state = 0) {
  return key_record(true, vk, scan, ch, state).key;
}
KeyEvent up(std::uint16_t vk, std::uint16_t scan, char ch = 0, std::uint32_t state = 0) {
  return key_record(false, vk, scan, ch, state).key;
}

// name becomes the test's name suffix, so each case needs a unique name made of letters, digits
// and underscores.
struct KeyCase {
  const char* name;
  KeyEvent key;
  bool press;
};

class KeyPress : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyPress, FollowsTheKeyRule) {
  SimulatedConsole console(80, 25, 0, 24);
  std::uint32_t alt_number = 0;
  EXPECT_EQ(is_key_press(GetParam().key, console), GetParam().press);
  // With alt_number starting at 0, a lone key-down records a press only when is_key_press does: a
  // keypad digit with Alt alone returns that same value, and any other non-press completes a zero
  // number and gives false. So both calls must give the same answer for every case.
  EXPECT_EQ(handle_key_event(GetParam().key, alt_number, console), GetParam().press);
}

// Virtual-key and scan codes as a US keyboard reports them.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyPress,
    testing::Values(
        KeyCase{"letter", down('A', 30, 'a'), true}, KeyCase{"digit", down('5', 6, '5'), true},
        KeyCase{"space", down(0x20, 57, ' '), true}, KeyCase{"enter", down(0x0D, 28, '\r'), true},
        KeyCase{"escape", down(0x1B, 1, '\x1B'), true},
        KeyCase{"ctrl_letter_control_character", down('A', 30, '\x01', kLeftCtrl), true},
        KeyCase{"f1", down(0x70, 59), true}, KeyCase{"shift_f5", down(0x74, 63, 0, kShift), true},
        KeyCase{"ctrl_f12", down(0x7B, 88, 0, kRightCtrl), true},
        KeyCase{"alt_f4", down(0x73, 62, 0, kLeftAlt), true},
        KeyCase{"f11_with_caps_lock_on", down(0x7A, 87, 0, platform::kCapsLockOn), true},
        KeyCase{"arrow_up_enhanced", down(0x26, 72, 0, kEnhanced), true},
        KeyCase{"shift_delete_enhanced", down(0x2E, 83, 0, kEnhanced | kShift), true},
        KeyCase{"alt_page_down_enhanced", down(0x22, 81, 0, kEnhanced | kLeftAlt), true},
        KeyCase{"keypad_slash_enhanced_without_character", down(0x6F, 53, 0, kEnhanced), true},
        KeyCase{"keypad_home_plain", down(0x24, 71, 0), true},
        KeyCase{"keypad_left_ctrl", down(0x25, 75, 0, kLeftCtrl), true},
        KeyCase{"keypad_left_shift", down(0x25, 75, 0, kShift), false},
        KeyCase{"keypad_five_alt", down(0x0C, 76, 0, kLeftAlt), true},
        KeyCase{"keypad_five_shift", down(0x0C, 76, 0, kShift), false},
        KeyCase{"shift", down(0x10, 42, 0, kShift), false},
        KeyCase{"right_shift", down(0x10, 54, 0, kShift), false},
        KeyCase{"left_ctrl", down(0x11, 29, 0, kLeftCtrl), false},
        KeyCase{"right_ctrl", down(0x11, 29, 0, kRightCtrl | kEnhanced), false},
        KeyCase{"alt", down(0x12, 56, 0, kLeftAlt), false},
        KeyCase{"alt_gr", down(0x12, 56, 0, kRightAlt | kLeftCtrl | kEnhanced), false},
        KeyCase{"caps_lock", down(0x14, 58, 0, platform::kCapsLockOn), false},
        KeyCase{"num_lock", down(0x90, 69, 0, platform::kNumLockOn | kEnhanced), false},
        KeyCase{"scroll_lock", down(0x91, 70, 0, platform::kScrollLockOn), false},
        KeyCase{"left_windows", down(0x5B, 91, 0, kEnhanced), false},
        KeyCase{"right_windows", down(0x5C, 92, 0, kEnhanced), false},
        KeyCase{"scan_past_the_table", down(0x7C, 100, 0), false},
        KeyCase{"alt_with_a_key_that_has_a_character", down('Q', 16, 0, kLeftAlt), false},
        KeyCase{"alt_keypad_digit", down(0x66, 77, 0, kLeftAlt), false}),
    [](const testing::TestParamInfo<KeyCase>& test) { return std::string(test.param.name); });

// A sequence of events and, for each, whether it records a key press.
struct SequenceCase {
  const char* name;
  std::vector<KeyEvent> events;
  std::vector<bool> presses;
};

class AltNumber : public testing::TestWithParam<SequenceCase> {};

// In key_press_clears_the_number the letter is a press and resets the number, so the Alt release
// finds 0. With Shift also held, the Shift key-down completes the 6 and records the press instead.
// With Ctrl and Alt held, keypad 6 is not accumulated, and its Alt column is unmarked because Alt
// is checked before Ctrl.
TEST_P(AltNumber, RecordsPressesWhereTheRuleSays) {
  SimulatedConsole console(80, 25, 0, 24);
  std::uint32_t alt_number = 0;
  std::vector<bool> presses;
  for (const KeyEvent& key : GetParam().events) {
    presses.push_back(handle_key_event(key, alt_number, console));
  }
  EXPECT_EQ(presses, GetParam().presses);
}

// The Alt release carries no Alt bit, so it is not Alt alone and completes any nonzero number.
const KeyEvent kAltDown = down(0x12, 56, 0, kLeftAlt);
const KeyEvent kAltUp = up(0x12, 56, 0, 0);
KeyEvent alt_digit(int digit, bool is_down = true) {
  const auto vk = static_cast<std::uint16_t>(0x60 + digit);
  // Keypad scan codes indexed by digit. Without the enhanced bit they go through the extended-key
  // table, whose Alt column is marked only for 76 (keypad 5). The releases keep kLeftAlt because
  // Alt is still held.
  constexpr std::uint16_t kScans[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
  return is_down ? down(vk, kScans[digit], 0, kLeftAlt) : up(vk, kScans[digit], 0, kLeftAlt);
}

// Alt down, a down and an up for each digit, then Alt up: 2 + 2 × digits events, so {6, 4} gives 6
// and ten digits give 22.
std::vector<KeyEvent> alt_typed(std::initializer_list<int> digits) {
  std::vector<KeyEvent> events{kAltDown};
  for (const int digit : digits) {
    events.push_back(alt_digit(digit));
    events.push_back(alt_digit(digit, false));
  }
  events.push_back(kAltUp);
  return events;
}

// count must be at least 1, since back() on an empty vector is undefined.
std::vector<bool> press_at_end(std::size_t count, bool last) {
  std::vector<bool> presses(count, false);
  presses.back() = last;
  return presses;
}

// alt_0_alone ends on 0 and records nothing. 4294967296 is 2 to the 32nd, so the uint32 number
// wraps to 0 and the release records nothing. Eleven nines leave 99999999999 mod 2^32 =
// 1215752191, which is nonzero, so the release records a press.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AltNumber,
    testing::Values(
        SequenceCase{"alt_6_4_then_release", alt_typed({6, 4}), press_at_end(6, true)},
        // Keypad 5 is in the table's Alt column, but as a key with a character of its own it
        // is no press there: only the release records one.
        SequenceCase{"alt_6_5_then_release", alt_typed({6, 5}), press_at_end(6, true)},
        SequenceCase{"alt_0_alone", alt_typed({0}), press_at_end(4, false)},
        SequenceCase{"number_wrapping_to_zero", alt_typed({4, 2, 9, 4, 9, 6, 7, 2, 9, 6}),
                     press_at_end(22, false)},
        SequenceCase{"number_wrapping_past_zero", alt_typed({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}),
                     press_at_end(24, true)},
        SequenceCase{"key_press_clears_the_number",
                     {kAltDown, alt_digit(6), down('A', 30, 'a', kLeftAlt), kAltUp},
                     {false, false, true, false}},
        SequenceCase{"other_key_without_alt_alone_completes_it",
                     {kAltDown, alt_digit(6), down(0x10, 42, 0, kLeftAlt | kShift), kAltUp},
                     {false, false, true, false}},
        SequenceCase{"ctrl_alt_keypad_digit_is_no_digit",
                     {down(0x66, 77, 0, kLeftAlt | kLeftCtrl), up(0x11, 29, 0, kLeftAlt)},
                     {false, false}},
        SequenceCase{
            "release_without_a_number", {down(0x10, 42, 0, kShift), up(0x10, 42)}, {false, false}}),
    [](const testing::TestParamInfo<SequenceCase>& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quibrel
