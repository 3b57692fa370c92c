#include "host/input/key_mapper.h"

#include <array>
#include <optional>

#include "host/cp437.h"

namespace idm::host {
namespace {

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

// A character no US key stands for: only its code page 437 code, or none
// at all (it is still a key press).
KeyEvent unicode_key(char32_t cp, Mods mods, Action action) {
  // Latin-1 small letters have their capitals 0x20 below (not the division sign).
  if (mods.shift && cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;
  return event(0, false, mods, action, cp437::from_unicode(cp).value_or(0));
}

// One character below 0x80: a printable character or a control character.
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

bool private_use(int code) {
  return code >= 0xE000 && code <= 0xF8FF;
}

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
  // Keys this keyboard lacks (F13 and up, media keys, private-use codes)
  // and characters code page 437 lacks are still key transitions.
  if (code >= 128 && code <= 0x10FFFF) {
    if (private_use(code)) return event(0, false, mods, action, 0);
    return unicode_key(static_cast<char32_t>(code), mods, action);
  }
  return std::nullopt;
}

// ---- Parameters ---------------------------------------------------------

// Numeric parameters of a CSI sequence: up to 4 fields of up to 3
// colon-separated parts each; -1 where absent.
struct Params {
  std::array<std::array<int, 3>, 4> v{};
  int fields = 0;
  bool subparams = false;  // some field has a colon part

  int get(int field, int part, int fallback) const {
    if (field >= fields || field >= 4) return fallback;
    const int value = v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)];
    return value < 0 ? fallback : value;
  }
  bool has(int field, int part) const { return get(field, part, -1) >= 0; }
};

// False for private (?, >, <, =) and intermediate bytes: answers, not keys.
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
      p.subparams = true;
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

// The associated text of a kitty key (third field): code points joined by ':'.
std::vector<char32_t> kitty_text(std::string_view params) {
  std::vector<char32_t> text;
  for (int i = 0; i < 2; ++i) {
    const std::size_t semi = params.find(';');
    if (semi == std::string_view::npos) return text;
    params.remove_prefix(semi + 1);
  }
  params = params.substr(0, params.find(';'));
  std::uint32_t value = 0;
  bool any = false;
  for (std::size_t i = 0; i <= params.size(); ++i) {
    if (i == params.size() || params[i] == ':') {
      if (any && value >= 32 && value <= 0x10FFFF && value != 127) text.push_back(value);
      value = 0;
      any = false;
    } else if (value < 0x110000) {
      value = value * 10 + static_cast<std::uint32_t>(params[i] - '0');
      any = true;
    }
  }
  return text;
}

// ---- Sequences ----------------------------------------------------------

std::optional<KeyEvent> tilde_key(int n, Mods mods, Action action, const Params& p) {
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
    // F13 to F20 of rxvt and the Linux console: Shift with F3 to F10.
    case 25:
    case 26:
    case 28:
    case 29:
    case 31:
    case 32:
    case 33:
    case 34: {
      constexpr int SHIFTED_F[] = {3, 4, 0, 5, 6, 0, 7, 8, 9, 10};
      mods.shift = true;
      return plain_key(function_make(SHIFTED_F[n - 25]), false, mods, action);
    }
    case 27:  // xterm modifyOtherKeys: CSI 27 ; modifiers ; code ~
      if (p.has(2, 0)) return kitty_key(p.get(2, 0, 0), mods, action);
      return std::nullopt;
    case 57427: return plain_key(scan::KP5, false, mods, action);
    default: return std::nullopt;  // paste brackets 200/201, ...
  }
}

// rxvt's suffixes after a key number: $ Shift, ^ Ctrl, @ Ctrl+Shift.
std::optional<KeyEvent> rxvt_key(char final, int n, Mods mods) {
  if (final == '$' || final == '@') mods.shift = true;
  if (final == '^' || final == '@') mods.ctrl = true;
  return tilde_key(n, mods, Action::Press, Params{});
}

// A typed character of a kitty key: the associated text first, then the
// shifted key, then the key itself with the US layout's rules.
void kitty_text_key(const Params& p, std::string_view params, Mods mods, Action action,
                    std::vector<KeyEvent>& out) {
  const int code = p.get(0, 0, 0);
  const int shifted = p.get(0, 1, -1);
  const int base_layout = p.get(0, 2, -1);
  const int physical = base_layout >= 32 && base_layout < 127 ? base_layout : code;
  const std::uint8_t make =
      physical >= 32 && physical < 127 ? ASCII[static_cast<std::size_t>(physical)].make : std::uint8_t{0};
  const std::vector<char32_t> text = action == Action::Release ? std::vector<char32_t>{} : kitty_text(params);
  if (!text.empty()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      KeyEvent e = event(i == 0 ? make : 0, false, mods, action, 0);
      e.ch = cp437::from_unicode(text[i]).value_or(0);
      out.push_back(e);
    }
    return;
  }
  if (shifted >= 32 && mods.shift && !mods.ctrl && action != Action::Release) {
    KeyEvent e = event(make, false, mods, action, 0);
    if (!e.alt) e.ch = cp437::from_unicode(static_cast<char32_t>(shifted)).value_or(0);
    out.push_back(e);
    return;
  }
  // A release: the key by where it is, when the terminal said so.
  if (action == Action::Release && base_layout >= 32 && make != 0)
    return out.push_back(event(make, false, mods, action, 0));
  if (auto key = kitty_key(code, mods, action)) {
    if (code >= 128 && make != 0 && key->make == 0) key->make = make;
    out.push_back(*key);
  }
}

}  // namespace

TerminalFamily family_of_term(std::string_view term) {
  if (term == "st" || term.starts_with("st-") || term.starts_with("stterm")) return TerminalFamily::St;
  return TerminalFamily::Other;
}

void KeyMapper::map(const Token& token, std::vector<KeyEvent>& out) const {
  using Kind = Token::Kind;
  // The terminal's own sequences first.
  if (!options_.terminfo.empty()) {
    std::string_view sequence;
    char alt_text[2] = {ESC, 0};
    if (token.kind == Kind::Csi || token.kind == Kind::Ss3 || token.kind == Kind::LinuxFn) {
      sequence = token.bytes;
    } else if (token.kind == Kind::Text && token.alt && token.cp < 0x80) {
      alt_text[1] = static_cast<char>(token.cp);
      sequence = std::string_view(alt_text, 2);
    }
    if (!sequence.empty()) {
      const auto found = options_.terminfo.find(sequence);
      if (found != options_.terminfo.end()) {
        KeyEvent key = found->second;
        if (token.alt && token.kind != Kind::Text) {
          key.alt = true;
          if (key.make != 0) key.ch = 0;
        }
        out.push_back(key);
        return;
      }
    }
  }

  Mods none;
  switch (token.kind) {
    case Kind::Text: {
      if (!token.alt) {
        out.push_back(token.cp < 0x80 ? ascii_byte(static_cast<std::uint8_t>(token.cp))
                                      : unicode_key(token.cp, none, Action::Press));
        return;
      }
      // ESC before a character is Alt with it.
      const KeyEvent key = token.cp < 0x80 ? ascii_byte(static_cast<std::uint8_t>(token.cp))
                                           : unicode_key(token.cp, none, Action::Press);
      out.push_back(event(key.make, key.extended, {key.shift, key.ctrl, true, false}, Action::Press, key.ch));
      return;
    }
    case Kind::Esc: out.push_back(esc_key(none, Action::Press)); return;
    case Kind::LinuxFn: {
      const char c = token.final_byte();
      if (c >= 'A' && c <= 'E')
        out.push_back(plain_key(function_make(c - 'A' + 1), false, none, Action::Press));
      return;
    }
    case Kind::Ss3: {
      const std::string_view params = token.params();
      int modifier = 1;
      if (!params.empty() && params.find(';') == std::string_view::npos) {
        modifier = 0;
        for (const char c : params)
          if (modifier < 10'000'000) modifier = modifier * 10 + (c - '0');
      }
      Mods mods = decode_mods(modifier);
      mods.alt = mods.alt || token.alt;
      const Action press = Action::Press;
      const char final = token.final_byte();
      switch (final) {
        case 'A': out.push_back(plain_key(scan::UP, true, mods, press)); return;
        case 'B': out.push_back(plain_key(scan::DOWN, true, mods, press)); return;
        case 'C': out.push_back(plain_key(scan::RIGHT, true, mods, press)); return;
        case 'D': out.push_back(plain_key(scan::LEFT, true, mods, press)); return;
        case 'H': out.push_back(plain_key(scan::HOME, true, mods, press)); return;
        case 'F': out.push_back(plain_key(scan::END, true, mods, press)); return;
        case 'E': out.push_back(plain_key(scan::KP5, false, mods, press)); return;
        case 'P':
        case 'Q':
        case 'R':
        case 'S': out.push_back(plain_key(function_make(final - 'P' + 1), false, mods, press)); return;
        // rxvt: Ctrl with the cursor keys.
        case 'a':
        case 'b':
        case 'c':
        case 'd': {
          constexpr std::uint8_t ARROWS[] = {scan::UP, scan::DOWN, scan::RIGHT, scan::LEFT};
          mods.ctrl = true;
          out.push_back(plain_key(ARROWS[final - 'a'], true, mods, press));
          return;
        }
        // The keypad in application mode.
        case 'M': out.push_back(enter_key(true, mods, press)); return;
        case 'X': out.push_back(keypad_key(KEYPAD[57415 - KP_FIRST], mods, press)); return;
        case 'j': out.push_back(keypad_key(KEYPAD[57411 - KP_FIRST], mods, press)); return;
        case 'k': out.push_back(keypad_key(KEYPAD[57413 - KP_FIRST], mods, press)); return;
        case 'l': out.push_back(keypad_key(KEYPAD[57416 - KP_FIRST], mods, press)); return;
        case 'm': out.push_back(keypad_key(KEYPAD[57412 - KP_FIRST], mods, press)); return;
        case 'n': out.push_back(keypad_key(KEYPAD[57409 - KP_FIRST], mods, press)); return;
        case 'o': out.push_back(keypad_key(KEYPAD[57410 - KP_FIRST], mods, press)); return;
        default:
          if (final >= 'p' && final <= 'y') out.push_back(keypad_key(KEYPAD[final - 'p'], mods, press));
          return;
      }
    }
    case Kind::Csi: break;
    default: return;  // strings are answers, never keys
  }

  // CSI.
  const std::string_view params = token.params();
  const char final = token.final_byte();
  Params p;
  if (!parse_params(params, p)) return;
  Mods mods = decode_mods(p.get(1, 0, 1));
  mods.alt = mods.alt || token.alt;
  const Action action = decode_action(p.get(1, 1, 1));
  const auto push = [&out](std::optional<KeyEvent> key) {
    if (key) out.push_back(*key);
  };

  if (final == '~') return push(tilde_key(p.get(0, 0, -1), mods, action, p));
  if (final == '$' || final == '^' || final == '@') {
    if (p.fields == 1 && p.has(0, 0)) {
      Mods alt_only;
      alt_only.alt = token.alt;
      push(rxvt_key(final, p.get(0, 0, 0), alt_only));
    }
    return;
  }
  if (final == 'u') {
    if (!p.has(0, 0)) return;
    const int code = p.get(0, 0, 0);
    if (code >= 32 && code != 127 && !private_use(code)) return kitty_text_key(p, params, mods, action, out);
    return push(kitty_key(code, mods, action));
  }

  if (options_.family == TerminalFamily::St && p.fields <= 1) {
    // st with keypad transmit mode off.
    const int n = p.get(0, 0, -1);
    Mods shift, ctrl;
    shift.shift = ctrl.ctrl = true;
    shift.alt = ctrl.alt = none.alt = token.alt;
    switch (final) {
      case 'P':
        if (n < 0) return push(plain_key(scan::DEL, true, none, Action::Press));
        break;
      case 'M':
        if (n < 0) return push(plain_key(scan::DEL, true, ctrl, Action::Press));
        break;
      case 'K':
        if (n == 2) return push(plain_key(scan::DEL, true, shift, Action::Press));
        if (n < 0) return push(plain_key(scan::END, true, shift, Action::Press));
        break;
      case 'h':
        if (n == 4) return push(plain_key(scan::INS, true, none, Action::Press));
        break;
      case 'l':
        if (n == 4) return push(plain_key(scan::INS, true, shift, Action::Press));
        break;
      case 'L':
        if (n < 0) return push(plain_key(scan::INS, true, ctrl, Action::Press));
        break;
      case 'J':
        if (n == 2) return push(plain_key(scan::HOME, true, shift, Action::Press));
        if (n < 0) return push(plain_key(scan::END, true, ctrl, Action::Press));
        break;
      default: break;
    }
  }

  switch (final) {
    // rxvt: Shift with the cursor keys.
    case 'a':
    case 'b':
    case 'c':
    case 'd': {
      if (p.fields > 0) return;
      constexpr std::uint8_t ARROWS[] = {scan::UP, scan::DOWN, scan::RIGHT, scan::LEFT};
      mods.shift = true;
      return push(plain_key(ARROWS[final - 'a'], true, mods, Action::Press));
    }
    case 'P':
      // Bare, F1 only where the kitty protocol says so: st sends Delete so.
      if (p.fields == 0 && !options_.kitty) return;
      break;
    case 'R':
      // CSI row ; col R is a cursor position report, whenever it comes.
      // F3 comes bare, or (kitty) with an event type.
      if (p.fields != 0 && !p.subparams) return;
      break;
    default: break;
  }
  // The letter forms carry 1 (or nothing) as their first parameter.
  if (p.get(0, 0, 1) != 1) return;
  switch (final) {
    case 'A': return push(plain_key(scan::UP, true, mods, action));
    case 'B': return push(plain_key(scan::DOWN, true, mods, action));
    case 'C': return push(plain_key(scan::RIGHT, true, mods, action));
    case 'D': return push(plain_key(scan::LEFT, true, mods, action));
    case 'H': return push(plain_key(scan::HOME, true, mods, action));
    case 'F': return push(plain_key(scan::END, true, mods, action));
    case 'E':
    case 'G': return push(plain_key(scan::KP5, false, mods, action));
    case 'P': return push(plain_key(scan::F1, false, mods, action));
    case 'Q': return push(plain_key(function_make(2), false, mods, action));
    case 'R': return push(plain_key(function_make(3), false, mods, action));
    case 'S': return push(plain_key(function_make(4), false, mods, action));
    case 'Z': {  // back tab
      Mods shifted = mods;
      shifted.shift = true;
      return push(tab_key(shifted, action));
    }
    default: return;
  }
}

}  // namespace idm::host
