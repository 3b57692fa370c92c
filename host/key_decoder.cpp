#include "host/key_decoder.h"

#include <array>
#include <charconv>
#include <limits>

#include "host/cp437.h"

namespace idm::host {
namespace {

constexpr unsigned char ESC = 0x1B;

// ---- Keys of a US layout ------------------------------------------------

struct AsciiKey {
  std::uint8_t make = 0;
  bool shifted = false;  // the character needs Shift
  char base = 0;         // the character of the same key without Shift
};

struct Row {
  std::uint8_t first_make;
  const char* plain;
  const char* shifted;
};

constexpr Row ROWS[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

constexpr std::array<AsciiKey, 128> build_ascii() {
  std::array<AsciiKey, 128> keys{};
  for (const Row& row : ROWS) {
    for (int i = 0; row.plain[i] != 0; ++i) {
      const auto make = static_cast<std::uint8_t>(row.first_make + i);
      keys[static_cast<unsigned char>(row.plain[i])] = {make, false, row.plain[i]};
      keys[static_cast<unsigned char>(row.shifted[i])] = {make, true, row.plain[i]};
    }
  }
  keys[' '] = {scan::SPACE, false, ' '};
  return keys;
}

constexpr std::array<AsciiKey, 128> ASCII = build_ascii();

constexpr std::array<char, 128> build_shift_map() {
  std::array<char, 128> map{};
  for (std::size_t c = 0; c < map.size(); ++c) map[c] = static_cast<char>(c);
  for (const Row& row : ROWS)
    for (int i = 0; row.plain[i] != 0; ++i) map[static_cast<unsigned char>(row.plain[i])] = row.shifted[i];
  return map;
}

constexpr std::array<char, 128> SHIFTED = build_shift_map();

bool is_letter(char c) {
  return c >= 'a' && c <= 'z';
}

// ---- Building events ----------------------------------------------------

struct Mods {
  bool shift = false, ctrl = false, alt = false, caps = false;
};

enum class Action { Press, Repeat, Release };

// The kitty / xterm modifier parameter: 1 + a bitmask.
Mods decode_mods(int value) {
  const int bits = value >= 1 ? (value - 1) & 0xFF : 0;
  return {(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0, (bits & 64) != 0};
}

Action decode_action(int value) {
  if (value == 2) return Action::Repeat;
  if (value == 3) return Action::Release;
  return Action::Press;
}

KeyEvent event(std::uint8_t make, bool extended, Mods mods, Action action, std::uint8_t ch) {
  KeyEvent e;
  e.make = make;
  e.extended = extended;
  e.release = action == Action::Release;
  e.repeat = action == Action::Repeat;
  e.shift = mods.shift;
  e.ctrl = mods.ctrl;
  e.alt = mods.alt;
  // A release puts nothing into the buffer, and a PC key held with Alt
  // gives a scan code only.
  e.ch = (e.release || (e.alt && make != 0)) ? 0 : ch;
  return e;
}

// The control character a PC gives for Ctrl with the key of `base`.
std::uint8_t ctrl_char(char base) {
  if (is_letter(base)) return static_cast<std::uint8_t>(base - 'a' + 1);
  switch (base) {
    case '[': return 27;
    case '\\': return 28;
    case ']': return 29;
    case '6': return 30;
    case '-': return 31;
    case ' ': return ' ';
    default: return 0;  // Ctrl+2 included: a scan code with character 0
  }
}

// A typewriter key, named by its unshifted character.
KeyEvent text_key(char base, Mods mods, Action action) {
  std::uint8_t ch;
  if (mods.ctrl) {
    ch = ctrl_char(base);
  } else {
    char c = mods.shift ? SHIFTED[static_cast<unsigned char>(base)] : base;
    if (mods.caps && is_letter(base)) c = mods.shift ? base : SHIFTED[static_cast<unsigned char>(base)];
    ch = static_cast<std::uint8_t>(c);
  }
  return event(ASCII[static_cast<unsigned char>(base)].make, false, mods, action, ch);
}

// Keys that give no character: function, cursor and editing keys.
KeyEvent plain_key(std::uint8_t make, bool extended, Mods mods, Action action) {
  return event(make, extended, mods, action, 0);
}

KeyEvent enter_key(bool extended, Mods mods, Action action) {
  return event(scan::ENTER, extended, mods, action, mods.ctrl ? 10 : 13);
}
KeyEvent tab_key(Mods mods, Action action) {
  return event(scan::TAB, false, mods, action, (mods.shift || mods.ctrl) ? 0 : 9);
}
KeyEvent backspace_key(Mods mods, Action action) {
  return event(scan::BACKSPACE, false, mods, action, mods.ctrl ? 127 : 8);
}
KeyEvent esc_key(Mods mods, Action action) {
  return event(scan::ESC, false, mods, action, 27);
}

std::uint8_t function_make(int n) {  // F1 .. F12
  return n <= 10 ? static_cast<std::uint8_t>(scan::F1 + n - 1)
                 : static_cast<std::uint8_t>(scan::F11 + n - 11);
}

// A character no PC key stands for: only its code page 437 code.
std::optional<KeyEvent> unicode_key(char32_t cp, Mods mods, Action action) {
  // Latin-1 small letters have their capitals 0x20 below (not the division sign).
  if (mods.shift && cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;
  const auto byte = cp437::from_unicode(cp);
  if (!byte) return std::nullopt;
  return event(0, false, mods, action, *byte);
}

// One byte of legacy input below 0x80: a character or a control character.
KeyEvent ascii_byte(std::uint8_t b) {
  const Mods none;
  Mods ctrl;
  ctrl.ctrl = true;
  switch (b) {
    case 0: return event(0x03, false, ctrl, Action::Press, 0);  // Ctrl+2, Ctrl+Space
    case 8:
    case 127: return backspace_key(none, Action::Press);
    case 9: return tab_key(none, Action::Press);
    case 13: return enter_key(false, none, Action::Press);
    case 27: return esc_key(none, Action::Press);
    case 28: return text_key('\\', ctrl, Action::Press);
    case 29: return text_key(']', ctrl, Action::Press);
    case 30: return text_key('6', ctrl, Action::Press);
    case 31: return text_key('-', ctrl, Action::Press);
    default: break;
  }
  if (b < 27) return text_key(static_cast<char>('a' + b - 1), ctrl, Action::Press);
  const AsciiKey& key = ASCII[b];
  Mods mods;
  mods.shift = key.shifted;
  return event(key.make, false, mods, Action::Press, b);
}

// ---- Kitty key codes ----------------------------------------------------

struct PadKey {
  std::uint8_t make;
  bool extended;
  char ch;  // with Num Lock: what the key types
};

// KP_0 (57399) .. KP_BEGIN (57427).
constexpr PadKey KEYPAD[] = {
    {0x52, false, '0'}, {0x4F, false, '1'}, {0x50, false, '2'}, {0x51, false, '3'}, {0x4B, false, '4'},
    {0x4C, false, '5'}, {0x4D, false, '6'}, {0x47, false, '7'}, {0x48, false, '8'}, {0x49, false, '9'},
    {0x53, false, '.'}, {0x35, true, '/'},  {0x37, false, '*'}, {0x4A, false, '-'}, {0x4E, false, '+'},
    {0x1C, true, '\r'}, {0x0D, false, '='}, {0x53, false, ','}, {0x4B, false, 0},   {0x4D, false, 0},
    {0x48, false, 0},   {0x50, false, 0},   {0x49, false, 0},   {0x51, false, 0},   {0x47, false, 0},
    {0x4F, false, 0},   {0x52, false, 0},   {0x53, false, 0},   {0x4C, false, 0},
};
constexpr int KP_FIRST = 57399;
static_assert(std::size(KEYPAD) == 57427 - KP_FIRST + 1);

KeyEvent keypad_key(const PadKey& key, Mods mods, Action action) {
  if (key.ch == '\r') return enter_key(true, mods, action);
  return event(key.make, key.extended, mods, action,
               (mods.ctrl || mods.alt) ? 0 : static_cast<std::uint8_t>(key.ch));
}

std::optional<KeyEvent> kitty_key(int code, Mods mods, Action action) {
  switch (code) {
    case 27: return esc_key(mods, action);
    case 13: return enter_key(false, mods, action);
    case 9: return tab_key(mods, action);
    case 8:
    case 127: return backspace_key(mods, action);
    case 57358: return plain_key(scan::CAPS_LOCK, false, mods, action);
    case 57359: return plain_key(scan::SCROLL_LOCK, false, mods, action);
    case 57360: return plain_key(scan::NUM_LOCK, false, mods, action);
    case 57361: return plain_key(scan::KP_STAR, true, mods, action);  // PrtSc is E0 37
    case 57362: {
      // A PC keyboard sends Pause as Ctrl+Num Lock, and Ctrl+Pause as
      // Ctrl+Scroll Lock (Break).
      const std::uint8_t make = mods.ctrl ? scan::SCROLL_LOCK : scan::NUM_LOCK;
      mods.ctrl = true;
      return plain_key(make, false, mods, action);
    }
    case 57363: return plain_key(0x5D, true, mods, action);  // Menu
    case 57441: return plain_key(scan::LSHIFT, false, mods, action);
    case 57447: return plain_key(scan::RSHIFT, false, mods, action);
    case 57442: return plain_key(scan::CTRL, false, mods, action);
    case 57448: return plain_key(scan::CTRL, true, mods, action);
    case 57443: return plain_key(scan::ALT, false, mods, action);
    case 57449:
    case 57453: return plain_key(scan::ALT, true, mods, action);  // right Alt, AltGr
    case 57444: return plain_key(0x5B, true, mods, action);       // left Windows key
    case 57450: return plain_key(0x5C, true, mods, action);       // right Windows key
    default: break;
  }
  if (code >= KP_FIRST && code < KP_FIRST + static_cast<int>(std::size(KEYPAD)))
    return keypad_key(KEYPAD[code - KP_FIRST], mods, action);
  if (code >= 32 && code < 127) {
    const AsciiKey& key = ASCII[static_cast<std::size_t>(code)];
    if (key.shifted) mods.shift = true;  // a terminal that names the shifted character
    return text_key(key.base, mods, action);
  }
  if (code >= 0 && code < 32) {
    KeyEvent e = ascii_byte(static_cast<std::uint8_t>(code));
    return event(e.make, e.extended, {mods.shift || e.shift, mods.ctrl || e.ctrl, mods.alt, mods.caps},
                 action, e.ch);
  }
  // Private-use codes are keys this keyboard lacks (F13 and up, media keys).
  if (code >= 128 && code <= 0x10FFFF && !(code >= 0xE000 && code <= 0xF8FF))
    return unicode_key(static_cast<char32_t>(code), mods, action);
  return std::nullopt;
}

// ---- Sequences ----------------------------------------------------------

// Numeric parameters of a CSI sequence: up to 4 fields of up to 3
// colon-separated parts each; -1 where absent.
struct Params {
  std::array<std::array<int, 3>, 4> v{};
  int fields = 0;

  int get(int field, int part, int fallback) const {
    if (field >= fields || field >= 4) return fallback;
    const int value = v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)];
    return value < 0 ? fallback : value;
  }
  bool has(int field, int part) const { return get(field, part, -1) >= 0; }
};

// False for private (?, >, <, =) and intermediate bytes: replies, not keys.
bool parse_params(std::string_view body, Params& p) {
  for (auto& field : p.v) field.fill(-1);
  if (body.empty()) return true;
  int field = 0, part = 0;
  p.fields = 1;
  for (const char c : body) {
    if (c >= '0' && c <= '9') {
      if (field < 4 && part < 3) {
        int& value = p.v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)];
        if (value < 0) value = 0;
        if (value < 10'000'000) value = value * 10 + (c - '0');
      }
    } else if (c == ':') {
      ++part;
    } else if (c == ';') {
      ++field;
      part = 0;
      ++p.fields;
    } else {
      return false;
    }
  }
  return true;
}

std::optional<KeyEvent> csi_tilde(const Params& p, Mods mods, Action action) {
  const int n = p.get(0, 0, -1);
  switch (n) {
    case 1:
    case 7: return plain_key(scan::HOME, true, mods, action);
    case 2: return plain_key(scan::INS, true, mods, action);
    case 3: return plain_key(scan::DEL, true, mods, action);
    case 4:
    case 8: return plain_key(scan::END, true, mods, action);
    case 5: return plain_key(scan::PGUP, true, mods, action);
    case 6: return plain_key(scan::PGDN, true, mods, action);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: return plain_key(function_make(n - 10), false, mods, action);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21: return plain_key(function_make(n - 11), false, mods, action);
    case 23:
    case 24: return plain_key(function_make(n - 12), false, mods, action);
    case 27:  // xterm modifyOtherKeys: CSI 27 ; modifiers ; code ~
      if (p.has(2, 0)) return kitty_key(p.get(2, 0, 0), mods, action);
      return std::nullopt;
    case 57427: return plain_key(scan::KP5, false, mods, action);
    default: return std::nullopt;  // F13 and up, paste brackets 200/201, ...
  }
}

std::optional<KeyEvent> csi_final(char final, const Params& p) {
  const Mods mods = decode_mods(p.get(1, 0, 1));
  const Action action = decode_action(p.get(1, 1, 1));
  if (final == '~') return csi_tilde(p, mods, action);
  if (final == 'u') {
    if (!p.has(0, 0)) return std::nullopt;
    return kitty_key(p.get(0, 0, 0), mods, action);
  }
  // The letter forms carry 1 (or nothing) as their first parameter.
  if (p.get(0, 0, 1) != 1) return std::nullopt;
  switch (final) {
    case 'A': return plain_key(scan::UP, true, mods, action);
    case 'B': return plain_key(scan::DOWN, true, mods, action);
    case 'C': return plain_key(scan::RIGHT, true, mods, action);
    case 'D': return plain_key(scan::LEFT, true, mods, action);
    case 'H': return plain_key(scan::HOME, true, mods, action);
    case 'F': return plain_key(scan::END, true, mods, action);
    case 'E': return plain_key(scan::KP5, false, mods, action);
    case 'P': return plain_key(scan::F1, false, mods, action);
    case 'Q': return plain_key(function_make(2), false, mods, action);
    case 'S': return plain_key(function_make(4), false, mods, action);
    case 'R':
      // CSI row ; col R is a cursor position report; F3 comes bare, with
      // modifiers (1;2R is Shift+F3) or with an event type.
      if (p.fields == 0 || (p.fields >= 2 && (p.get(1, 0, 1) > 1 || p.has(1, 1))))
        return plain_key(function_make(3), false, mods, action);
      return std::nullopt;
    case 'Z': {  // back tab
      Mods shifted = mods;
      shifted.shift = true;
      return tab_key(shifted, action);
    }
    default: return std::nullopt;
  }
}

std::optional<KeyEvent> ss3_final(char final, int modifier) {
  const Mods mods = decode_mods(modifier);
  const Action press = Action::Press;
  switch (final) {
    case 'A': return plain_key(scan::UP, true, mods, press);
    case 'B': return plain_key(scan::DOWN, true, mods, press);
    case 'C': return plain_key(scan::RIGHT, true, mods, press);
    case 'D': return plain_key(scan::LEFT, true, mods, press);
    case 'H': return plain_key(scan::HOME, true, mods, press);
    case 'F': return plain_key(scan::END, true, mods, press);
    case 'E': return plain_key(scan::KP5, false, mods, press);
    case 'P':
    case 'Q':
    case 'R':
    case 'S': return plain_key(function_make(final - 'P' + 1), false, mods, press);
    // The keypad in application mode.
    case 'M': return enter_key(true, mods, press);
    case 'X': return keypad_key(KEYPAD[57415 - KP_FIRST], mods, press);
    case 'j': return keypad_key(KEYPAD[57411 - KP_FIRST], mods, press);
    case 'k': return keypad_key(KEYPAD[57413 - KP_FIRST], mods, press);
    case 'l': return keypad_key(KEYPAD[57416 - KP_FIRST], mods, press);
    case 'm': return keypad_key(KEYPAD[57412 - KP_FIRST], mods, press);
    case 'n': return keypad_key(KEYPAD[57409 - KP_FIRST], mods, press);
    case 'o': return keypad_key(KEYPAD[57410 - KP_FIRST], mods, press);
    default:
      if (final >= 'p' && final <= 'y') return keypad_key(KEYPAD[final - 'p'], mods, press);
      return std::nullopt;
  }
}

enum class Status {
  Done,      // `used` bytes make one token (which gave an event or nothing)
  Need,      // the token runs on past the end of the input
  Overflow,  // an overlong sequence: skip its first `used` bytes and the rest of its body
};

struct Step {
  Status status;
  std::size_t used;
};

constexpr Step need() {
  return {Status::Need, 0};
}
constexpr Step done(std::size_t used) {
  return {Status::Done, used};
}

bool csi_body(unsigned char c) {
  return c >= 0x20 && c <= 0x3F;
}
bool csi_final_byte(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}

unsigned char at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// UTF-8 or plain ASCII, without a prefix. `invalid` tells a malformed byte
// from a character code page 437 lacks.
Step decode_char(std::string_view s, std::optional<KeyEvent>& out, bool& invalid) {
  invalid = false;
  const unsigned char lead = at(s, 0);
  if (lead < 0x80) {
    out = ascii_byte(lead);
    return done(1);
  }
  std::size_t length;
  char32_t cp;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
  } else {
    invalid = true;
    return done(1);
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return need();
    const unsigned char c = at(s, i);
    if ((c & 0xC0) != 0x80) {  // cut short: the byte starts something new
      invalid = true;
      return done(i);
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  const bool overlong = (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000);
  if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    invalid = true;
    return done(length);
  }
  out = unicode_key(cp, Mods{}, Action::Press);
  return done(length);
}

// ESC [ ... : a CSI sequence, or the Linux console's ESC [ [ A .. E.
Step decode_csi(std::string_view s, std::vector<KeyEvent>& out, std::optional<int>& kitty_reply) {
  if (s.size() < 3) return need();
  if (s[2] == '[') {
    if (s.size() < 4) return need();
    const char c = s[3];
    if (c >= 'A' && c <= 'E') {
      out.push_back(plain_key(function_make(c - 'A' + 1), false, Mods{}, Action::Press));
      return done(4);
    }
    return done(c >= 0x20 && c <= 0x7E ? 4 : 3);
  }
  for (std::size_t i = 2; i < s.size(); ++i) {
    const unsigned char c = at(s, i);
    if (i >= KeyDecoder::MAX_HELD) return {Status::Overflow, i};
    if (csi_body(c)) continue;
    if (!csi_final_byte(c)) return done(i);  // broken off: the byte is decoded afresh
    if (c == 'u' && s[2] == '?') {
      // The kitty keyboard protocol's flags: an answer to the start-up query
      // that came too late to be waited for.
      int flags = 0;
      const auto [end, ec] = std::from_chars(s.data() + 3, s.data() + i, flags);
      if (ec == std::errc{} && end == s.data() + i) kitty_reply = flags;
      return done(i + 1);
    }
    Params p;
    if (parse_params(s.substr(2, i - 2), p))
      if (auto key = csi_final(static_cast<char>(c), p)) out.push_back(*key);
    return done(i + 1);
  }
  return need();
}

// ESC O [modifier] final.
Step decode_ss3(std::string_view s, std::vector<KeyEvent>& out) {
  int modifier = 1;
  for (std::size_t i = 2; i < s.size(); ++i) {
    const unsigned char c = at(s, i);
    if (i >= KeyDecoder::MAX_HELD) return {Status::Overflow, i};
    if (c >= '0' && c <= '9') {
      modifier = (i == 2 ? 0 : modifier);
      if (modifier < 10'000'000) modifier = modifier * 10 + (c - '0');
      continue;
    }
    if (!csi_final_byte(c)) return done(i);
    if (auto key = ss3_final(static_cast<char>(c), modifier)) out.push_back(*key);
    return done(i + 1);
  }
  return need();
}

// A device control string that answers a query (it starts with a digit, as
// "1$r..." does), up to its terminator ESC backslash: dropped whole. The
// terminator counts only within the bytes a split input could hold back, so
// that how the input arrives does not change what it decodes to.
Step decode_dcs_answer(std::string_view s) {
  const std::size_t end = s.substr(0, KeyDecoder::MAX_HELD).find("\x1b\\", 2);
  if (end != std::string_view::npos) return done(end + 2);
  if (s.size() >= KeyDecoder::MAX_HELD) return done(2);
  return need();
}

Step decode_one(std::string_view s, std::vector<KeyEvent>& out, std::optional<int>& kitty_reply) {
  std::optional<KeyEvent> key;
  bool invalid = false;
  if (at(s, 0) != ESC) {
    const Step step = decode_char(s, key, invalid);
    if (key) out.push_back(*key);
    return step;
  }
  if (s.size() < 2) return need();
  switch (s[1]) {
    case '[': return decode_csi(s, out, kitty_reply);
    case 'O': return decode_ss3(s, out);
    case 'P':
      if (s.size() < 3) return need();
      if (s[2] >= '0' && s[2] <= '9') return decode_dcs_answer(s);
      break;
    case ESC: out.push_back(esc_key(Mods{}, Action::Press)); return done(1);
    default: break;
  }
  // ESC before a character is Alt with it.
  const Step step = decode_char(s.substr(1), key, invalid);
  if (step.status == Status::Need) return step;
  if (invalid) {  // not a key: the ESC stands alone
    out.push_back(esc_key(Mods{}, Action::Press));
    return done(1);
  }
  if (key) {
    Mods mods{key->shift, key->ctrl, true, false};
    out.push_back(event(key->make, key->extended, mods, Action::Press, key->ch));
  }
  return done(1 + step.used);
}

// What an unfinished sequence stands for once nothing more came.
void decode_held(std::string_view s, std::vector<KeyEvent>& out) {
  if (s.size() == 1 && at(s, 0) == ESC) {
    out.push_back(esc_key(Mods{}, Action::Press));
  } else if (s.size() == 2 && at(s, 0) == ESC && (s[1] == '[' || s[1] == 'O')) {
    KeyEvent key = ascii_byte(static_cast<std::uint8_t>(s[1]));
    out.push_back(event(key.make, false, {key.shift, false, true, false}, Action::Press, 0));
  }
  // Anything longer is the start of a sequence cut short: dropped.
}

}  // namespace

bool KeyDecoder::expired(std::int64_t now_ms) const {
  return now_ms >= pending_since_ &&
         static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(pending_since_) >=
             static_cast<std::uint64_t>(ESC_TIMEOUT_MS);
}

std::vector<KeyEvent> KeyDecoder::feed(std::string_view bytes, std::int64_t now_ms) {
  // Bytes that come after the timeout do not complete what was held.
  std::vector<KeyEvent> out = advance(now_ms);
  if (bytes.empty()) return out;

  const bool held_before = !pending_.empty();
  pending_.append(bytes);
  const std::string_view all(pending_);
  std::size_t pos = 0;
  while (pos < all.size()) {
    if (discarding_) {
      const unsigned char c = at(all, pos);
      if (csi_body(c)) {
        ++pos;
        continue;
      }
      discarding_ = false;
      if (csi_final_byte(c)) {
        ++pos;
        continue;
      }
    }
    const Step step = decode_one(all.substr(pos), out, kitty_reply_);
    if (step.status == Status::Need) break;
    if (step.status == Status::Overflow) discarding_ = true;
    pos += step.used;
  }
  pending_.erase(0, pos);
  if (pos > 0 || !held_before) pending_since_ = now_ms;
  return out;
}

std::vector<KeyEvent> KeyDecoder::advance(std::int64_t now_ms) {
  std::vector<KeyEvent> out;
  if (!waiting() || !expired(now_ms)) return out;
  decode_held(pending_, out);
  pending_.clear();
  discarding_ = false;
  return out;
}

std::optional<std::int64_t> KeyDecoder::deadline() const {
  if (!waiting()) return std::nullopt;
  if (pending_since_ > std::numeric_limits<std::int64_t>::max() - ESC_TIMEOUT_MS)
    return std::numeric_limits<std::int64_t>::max();
  return pending_since_ + ESC_TIMEOUT_MS;
}

}  // namespace idm::host
