// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/kitty_keys.h"

#include <iterator>

#include "host/cp437.h"

namespace idm::host::keys {
namespace {

struct PadKey {
  std::uint8_t make;
  bool extended;
  char ch;  // with Num Lock: what the key types
};

// KP_0 .. KP_BEGIN.
constexpr PadKey KEYPAD[] = {
    {0x52, false, '0'}, {0x4F, false, '1'}, {0x50, false, '2'}, {0x51, false, '3'}, {0x4B, false, '4'},
    {0x4C, false, '5'}, {0x4D, false, '6'}, {0x47, false, '7'}, {0x48, false, '8'}, {0x49, false, '9'},
    {0x53, false, '.'}, {0x35, true, '/'},  {0x37, false, '*'}, {0x4A, false, '-'}, {0x4E, false, '+'},
    {0x1C, true, '\r'}, {0x0D, false, '='}, {0x53, false, ','}, {0x4B, false, 0},   {0x4D, false, 0},
    {0x48, false, 0},   {0x50, false, 0},   {0x49, false, 0},   {0x51, false, 0},   {0x47, false, 0},
    {0x4F, false, 0},   {0x52, false, 0},   {0x53, false, 0},   {0x4C, false, 0},
};
static_assert(std::size(KEYPAD) == kitty_code::KP_BEGIN - kitty_code::KP_0 + 1);
static_assert(kitty_code::KP_ENTER - kitty_code::KP_0 == 15);

bool on_keypad(int code) {
  return code >= kitty_code::KP_0 && code <= kitty_code::KP_BEGIN;
}

bool private_use(int code) {
  return code >= 0xE000 && code <= 0xF8FF;
}

// The keys with a code of their own that are not on the keypad.
struct NamedKey {
  int code;
  std::uint8_t make;
  bool extended;
};
constexpr NamedKey NAMED_KEYS[] = {
    {kitty_code::CAPS_LOCK, scan::CAPS_LOCK, false},
    {kitty_code::SCROLL_LOCK, scan::SCROLL_LOCK, false},
    {kitty_code::NUM_LOCK, scan::NUM_LOCK, false},
    {kitty_code::PRINT_SCREEN, scan::KP_STAR, true},  // PrtSc is E0 37
    {kitty_code::MENU, 0x5D, true},
    {kitty_code::LEFT_SHIFT, scan::LSHIFT, false},
    {kitty_code::RIGHT_SHIFT, scan::RSHIFT, false},
    {kitty_code::LEFT_CONTROL, scan::CTRL, false},
    {kitty_code::RIGHT_CONTROL, scan::CTRL, true},
    {kitty_code::LEFT_ALT, scan::ALT, false},
    {kitty_code::RIGHT_ALT, scan::ALT, true},
    {kitty_code::ISO_LEVEL3_SHIFT, scan::ALT, true},  // AltGr
    {kitty_code::LEFT_SUPER, 0x5B, true},
    {kitty_code::RIGHT_SUPER, 0x5C, true},
};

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

KeyEvent keypad_key(int code, Mods mods, Action action) {
  const PadKey& key = KEYPAD[code - kitty_code::KP_0];
  if (key.ch == '\r') return enter_key(true, mods, action);
  return event(key.make, key.extended, mods, action,
               (mods.ctrl || mods.alt) ? 0 : static_cast<std::uint8_t>(key.ch));
}

std::optional<KeyEvent> kitty_key(int code, Mods mods, Action action) {
  switch (code) {
    case kitty_code::ESCAPE: return esc_key(mods, action);
    case kitty_code::ENTER: return enter_key(false, mods, action);
    case kitty_code::TAB: return tab_key(mods, action);
    case kitty_code::BACKSPACE_CTRL_H:
    case kitty_code::BACKSPACE: return backspace_key(mods, action);
    case kitty_code::PAUSE: {
      // A PC keyboard sends Pause as Ctrl+Num Lock, and Ctrl+Pause as
      // Ctrl+Scroll Lock (Break).
      const std::uint8_t make = mods.ctrl ? scan::SCROLL_LOCK : scan::NUM_LOCK;
      mods.ctrl = true;
      return plain_key(make, false, mods, action);
    }
    default: break;
  }
  for (const NamedKey& key : NAMED_KEYS)
    if (key.code == code) return plain_key(key.make, key.extended, mods, action);
  if (on_keypad(code)) return keypad_key(code, mods, action);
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

void kitty_u_key(const Params& p, std::string_view params, Mods mods, Action action,
                 std::vector<KeyEvent>& out) {
  if (!p.has(0, 0)) return;
  const int code = p.get(0, 0, 0);
  if (code >= 32 && code != kitty_code::BACKSPACE && !private_use(code))
    return kitty_text_key(p, params, mods, action, out);
  if (const auto key = kitty_key(code, mods, action)) out.push_back(*key);
}

}  // namespace idm::host::keys
