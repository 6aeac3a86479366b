#include "platform/terminal_keys_posix.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quibrel::platform {
namespace {

constexpr unsigned char kEsc = 0x1B;
// Longer runs are no key sequence a terminal sends; they are taken as one unknown key.
constexpr std::size_t kLongestSequence = 32;

KeyEvent key_down(std::uint16_t vk, std::uint16_t scan, char ch, std::uint32_t state = 0) {
  KeyEvent key;
  key.key_down = true;
  key.virtual_key = vk;
  key.scan_code = scan;
  key.ch = ch;
  key.control_state = state;
  return key;
}

// A sequence that names no key still is a key stroke: it counts as a key press.
KeyEvent unknown_key() {
  return key_down(0, 0, static_cast<char>(kEsc));
}

// Scan codes of the letters, in the order of the keyboard rows that hold them.
constexpr std::string_view kLetterRows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
constexpr std::uint16_t kLetterRowFirstScan[] = {16, 30, 44};

std::uint16_t letter_scan(char lower) {
  for (std::size_t row = 0; row < 3; ++row) {
    const std::size_t at = kLetterRows[row].find(lower);
    if (at != std::string_view::npos) {
      return static_cast<std::uint16_t>(kLetterRowFirstScan[row] + at);
    }
  }
  return 0;
}

KeyEvent letter_key(char lower, char ch, std::uint32_t state) {
  const auto vk = static_cast<std::uint16_t>(lower - 'a' + 'A');
  return key_down(vk, letter_scan(lower), ch, state);
}

KeyEvent printable_key(char ch) {
  if (ch >= 'a' && ch <= 'z') return letter_key(ch, ch, 0);
  if (ch >= 'A' && ch <= 'Z')
    return letter_key(static_cast<char>(ch - 'A' + 'a'), ch, kShiftPressed);
  for (const PrintableKey& key : kPrintableKeys) {
    if (ch == key.plain) return key_down(key.vk, key.scan, ch);
    if (ch == key.shifted) return key_down(key.vk, key.scan, ch, kShiftPressed);
  }
  return key_down(0, 0, ch);
}

// Ctrl with \ ] 6 - gives the control bytes 0x1C to 0x1F.
KeyEvent control_punctuation_key(unsigned char byte) {
  constexpr std::uint16_t kVk[] = {0xDC, 0xDD, '6', 0xBD};
  constexpr std::uint16_t kScan[] = {43, 27, 7, 12};
  const std::size_t index = byte - 0x1Cu;
  return key_down(kVk[index], kScan[index], static_cast<char>(byte), kLeftCtrlPressed);
}

KeyEvent control_key(unsigned char byte) {
  switch (byte) {
    case 0x0D:
    case 0x0A:
      return key_down(0x0D, 28, '\r');
    case 0x09:
      return key_down(0x09, 15, '\t');
    case 0x08:
      return key_down(0x08, 14, '\b');
    case kEsc:
      return key_down(0x1B, 1, static_cast<char>(kEsc));
    case 0x00:  // Ctrl+Space
      return key_down(0x20, 57, ' ', kLeftCtrlPressed);
    default:
      break;
  }
  if (byte >= 0x1C) return control_punctuation_key(byte);
  const auto lower = static_cast<char>('a' + byte - 1);
  return letter_key(lower, static_cast<char>(byte), kLeftCtrlPressed);
}

// ---- Escape sequences ----------------------------------------------------------------------

// The separate block of navigation keys: virtual-key and scan code.
struct NavigationKey {
  std::uint16_t vk;
  std::uint16_t scan;
};
constexpr NavigationKey kUp{0x26, 72}, kDown{0x28, 80}, kRight{0x27, 77}, kLeft{0x25, 75},
    kHome{0x24, 71}, kEnd{0x23, 79}, kPageUp{0x21, 73}, kPageDown{0x22, 81}, kInsert{0x2D, 82},
    kDelete{0x2E, 83};

KeyEvent navigation_key(NavigationKey key, std::uint32_t state) {
  return key_down(key.vk, key.scan, 0, state | kEnhancedKey);
}

KeyEvent function_key(int number, std::uint32_t state) {
  const auto vk = static_cast<std::uint16_t>(0x70 + number - 1);
  const auto scan = static_cast<std::uint16_t>(number <= 10 ? 58 + number : 76 + number);
  return key_down(vk, scan, 0, state);
}

// The modifier parameter of xterm's sequences: 1 + a bit set of Shift 1, Alt 2, Ctrl 4.
std::uint32_t modifier_state(int parameter) {
  if (parameter <= 1) return 0;
  const int bits = parameter - 1;
  std::uint32_t state = 0;
  if (bits & 1) state |= kShiftPressed;
  if (bits & 2) state |= kLeftAltPressed;
  if (bits & 4) state |= kLeftCtrlPressed;
  return state;
}

// Numeric parameters separated by ';'; sub-parameters after ':' are ignored. An empty
// parameter takes the caller's default.
struct Parameters {
  std::array<int, 4> values{-1, -1, -1, -1};

  int at(std::size_t index, int fallback) const {
    return values[index] >= 0 ? values[index] : fallback;
  }
};

Parameters parse_parameters(std::string_view text) {
  Parameters parameters;
  std::size_t index = 0;
  bool in_subparameter = false;
  for (const char c : text) {
    if (c == ';') {
      if (++index == parameters.values.size()) break;
      in_subparameter = false;
    } else if (c == ':') {
      in_subparameter = true;
    } else if (c >= '0' && c <= '9' && !in_subparameter) {
      int& value = parameters.values[index];
      if (value < 0) value = 0;
      if (value < 100000) value = value * 10 + (c - '0');
    }
  }
  return parameters;
}

std::optional<NavigationKey> navigation_letter(char final_byte) {
  switch (final_byte) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    default:
      return std::nullopt;
  }
}

// ESC [ n ~ : the editing keys and F1 to F12 (vt220 style, as xterm and most terminals send).
KeyEvent tilde_key(int number, std::uint32_t state) {
  switch (number) {
    case 1:
    case 7:
      return navigation_key(kHome, state);
    case 2:
      return navigation_key(kInsert, state);
    case 3:
      return navigation_key(kDelete, state);
    case 4:
    case 8:
      return navigation_key(kEnd, state);
    case 5:
      return navigation_key(kPageUp, state);
    case 6:
      return navigation_key(kPageDown, state);
    default:
      break;
  }
  if (number >= 11 && number <= 15) return function_key(number - 10, state);
  if (number >= 17 && number <= 21) return function_key(number - 11, state);
  if (number == 23 || number == 24) return function_key(number - 12, state);
  return unknown_key();
}

// Keys shared by the CSI and SS3 forms: arrows, Home, End, F1 to F4, keypad 5.
std::optional<KeyEvent> letter_final_key(char final_byte, std::uint32_t state) {
  if (const auto nav = navigation_letter(final_byte)) return navigation_key(*nav, state);
  if (final_byte >= 'P' && final_byte <= 'S') return function_key(final_byte - 'P' + 1, state);
  if (final_byte == 'E') return key_down(0x0C, 76, 0, state);  // keypad 5 without Num Lock
  return std::nullopt;
}

KeyEvent with_state(KeyEvent key, std::uint32_t state) {
  key.control_state |= state;
  return key;
}

KeyEvent csi_key(std::string_view parameter_text, char final_byte) {
  const Parameters parameters = parse_parameters(parameter_text);
  const bool private_form =
      !parameter_text.empty() && (parameter_text[0] < '0' || parameter_text[0] > ';');
  if (private_form) return unknown_key();  // other reports
  const std::uint32_t state = modifier_state(parameters.at(1, 1));
  if (final_byte == '~') return tilde_key(parameters.at(0, 0), state);
  if (final_byte == 'Z') return key_down(0x09, 15, '\t', kShiftPressed);
  if (final_byte == 'u') {  // ESC [ code ; modifiers u: a key reported by its character
    const int code = parameters.at(0, 0);
    if (code > 0 && code < 0x80)
      return with_state(key_for_byte(static_cast<unsigned char>(code)), state);
    return unknown_key();
  }
  return letter_final_key(final_byte, state).value_or(unknown_key());
}

// The numeric keypad in application mode: ESC O followed by j to y.
KeyEvent keypad_key(char final_byte) {
  constexpr std::string_view kChars = "*+,-./0123456789";
  constexpr std::uint16_t kDigitScan[] = {82, 79, 80, 81, 75, 76, 77, 71, 72, 73};
  const auto index = static_cast<std::size_t>(final_byte - 'j');
  const char ch = kChars[index];
  const auto vk = static_cast<std::uint16_t>(0x6A + index);  // VK_MULTIPLY onwards
  if (index >= 6) return key_down(vk, kDigitScan[index - 6], ch);
  constexpr std::uint16_t kOperatorScan[] = {55, 78, 83, 74, 83, 53};
  const std::uint32_t state = ch == '/' ? std::uint32_t{kEnhancedKey} : 0u;
  return key_down(vk, kOperatorScan[index], ch, state);
}

KeyEvent ss3_key(std::string_view parameter_text, char final_byte) {
  const std::uint32_t state = modifier_state(parse_parameters(parameter_text).at(0, 1));
  if (final_byte == 'M') return key_down(0x0D, 28, '\r', state | kEnhancedKey);
  if (final_byte >= 'j' && final_byte <= 'y') return with_state(keypad_key(final_byte), state);
  return letter_final_key(final_byte, state).value_or(unknown_key());
}

bool is_parameter_or_intermediate(unsigned char byte) {
  return byte >= 0x20 && byte <= 0x3F;
}
bool is_final(unsigned char byte) {
  return byte >= 0x40 && byte <= 0x7E;
}

// An event taken from the front of the bytes, and how many bytes it used.
struct ScannedKey {
  std::size_t consumed;
  KeyEvent key;
  InputRecord::Kind kind = InputRecord::Kind::Key;
};

// The reports a terminal sends with reporting on: focus in and out (ESC [ I, ESC [ O), a
// mouse event in the SGR form (ESC [ < b ; x ; y M or m) or in urxvt's (ESC [ b ; x ; y M).
std::optional<InputRecord::Kind> report_kind(std::string_view parameter_text, char final_byte) {
  if (parameter_text.empty() && (final_byte == 'I' || final_byte == 'O'))
    return InputRecord::Kind::Focus;
  const bool sgr = !parameter_text.empty() && parameter_text[0] == '<';
  if (sgr && (final_byte == 'M' || final_byte == 'm')) return InputRecord::Kind::Mouse;
  const bool three_numbers = parse_parameters(parameter_text).values[2] >= 0;
  if (!sgr && final_byte == 'M' && three_numbers) return InputRecord::Kind::Mouse;
  return std::nullopt;
}

// The classic mouse report: ESC [ M and three bytes of button, column and row, any values.
std::optional<ScannedKey> scan_classic_mouse(std::string_view bytes, bool idle) {
  constexpr std::size_t kLength = 6;
  if (bytes.size() < kLength && !idle) return std::nullopt;
  return ScannedKey{std::min(bytes.size(), kLength), KeyEvent{}, InputRecord::Kind::Mouse};
}

// Alt with a key sends ESC before the key's own byte.
ScannedKey alt_key(unsigned char byte) {
  return {2, with_state(key_for_byte(byte), kLeftAltPressed)};
}

// The linux console's F1 to F5: ESC [ [ A to E.
std::optional<ScannedKey> scan_linux_function_key(std::string_view bytes, bool idle) {
  if (bytes.size() < 4)
    return idle ? std::optional<ScannedKey>({bytes.size(), unknown_key()}) : std::nullopt;
  const char letter = bytes[3];
  if (letter >= 'A' && letter <= 'E') return ScannedKey{4, function_key(letter - 'A' + 1, 0)};
  return ScannedKey{4, unknown_key()};
}

// ESC [ or ESC O, parameter and intermediate bytes, one final byte.
std::optional<ScannedKey> scan_sequence(std::string_view bytes, bool idle) {
  const bool csi = bytes[1] == '[';
  if (csi && bytes.size() >= 3 && bytes[2] == '[') return scan_linux_function_key(bytes, idle);
  if (csi && bytes.size() >= 3 && bytes[2] == 'M') return scan_classic_mouse(bytes, idle);
  for (std::size_t i = 2; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (is_final(byte)) {
      const std::string_view parameters = bytes.substr(2, i - 2);
      const char final_byte = static_cast<char>(byte);
      if (const auto kind = csi ? report_kind(parameters, final_byte) : std::nullopt)
        return ScannedKey{i + 1, KeyEvent{}, *kind};
      return ScannedKey{i + 1,
                        csi ? csi_key(parameters, final_byte) : ss3_key(parameters, final_byte)};
    }
    if (!is_parameter_or_intermediate(byte)) {
      if (i == 2) return alt_key(static_cast<unsigned char>(bytes[1]));
      return ScannedKey{i, unknown_key()};
    }
    if (i + 1 >= kLongestSequence) return ScannedKey{i + 1, unknown_key()};
  }
  if (!idle) return std::nullopt;
  if (bytes.size() == 2) return alt_key(static_cast<unsigned char>(bytes[1]));
  return ScannedKey{bytes.size(), unknown_key()};
}

// The bytes start with ESC: Esc alone, Alt with a key, or an escape sequence.
std::optional<ScannedKey> scan_escape(std::string_view bytes, bool idle) {
  if (bytes.size() == 1) {
    if (!idle) return std::nullopt;
    return ScannedKey{1, control_key(kEsc)};
  }
  const auto second = static_cast<unsigned char>(bytes[1]);
  if (second == '[' || second == 'O') return scan_sequence(bytes, idle);
  if (second == kEsc) return ScannedKey{1, control_key(kEsc)};
  return alt_key(second);
}

}  // namespace

KeyEvent key_for_byte(unsigned char byte) {
  if (byte < 0x20) return control_key(byte);
  if (byte == 0x7F) return key_down(0x08, 14, '\b');
  if (byte < 0x7F) return printable_key(static_cast<char>(byte));
  return key_down(0, 0, static_cast<char>(byte));  // a byte of a multibyte character
}

void TerminalKeyParser::feed(const char* bytes, std::size_t length) {
  bytes_.append(bytes, length);
}

bool TerminalKeyParser::next_record(InputRecord& record, bool input_idle) {
  if (bytes_.empty()) return false;
  const auto first = static_cast<unsigned char>(bytes_[0]);
  if (first != kEsc) {
    record = InputRecord{};
    record.key = key_for_byte(first);
    bytes_.erase(0, 1);
    return true;
  }
  const std::optional<ScannedKey> scanned = scan_escape(bytes_, input_idle);
  if (!scanned) return false;
  record = InputRecord{};
  record.kind = scanned->kind;
  record.key = scanned->key;
  bytes_.erase(0, scanned->consumed);
  return true;
}

}  // namespace quibrel::platform
