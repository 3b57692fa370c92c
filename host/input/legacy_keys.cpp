// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/legacy_keys.h"

#include <string_view>

#include "host/input/csi_params.h"
#include "host/input/kitty_keys.h"
#include "host/input/pc_keys.h"

namespace idm::host::keys {
namespace {

// ---- xterm: the letter forms, after ESC O and after ESC [ --------------

struct LetterKey {
  char final;
  std::uint8_t make;
  bool extended;
};
constexpr LetterKey LETTER_KEYS[] = {
    {'A', scan::UP, true},          {'B', scan::DOWN, true},        {'C', scan::RIGHT, true},
    {'D', scan::LEFT, true},        {'H', scan::HOME, true},        {'F', scan::END, true},
    {'E', scan::KP5, false},        {'P', scan::F1, false},         {'Q', function_make(2), false},
    {'R', function_make(3), false}, {'S', function_make(4), false},
};

std::optional<KeyEvent> letter_key(char final, Mods mods, Action action) {
  for (const LetterKey& key : LETTER_KEYS)
    if (key.final == final) return plain_key(key.make, key.extended, mods, action);
  return std::nullopt;
}

// The keypad in application mode, after ESC O: the kitty code of each key.
struct KeypadLetter {
  char final;
  int code;
};
constexpr KeypadLetter KEYPAD_LETTERS[] = {
    {'M', kitty_code::KP_ENTER},   {'X', kitty_code::KP_EQUAL},     {'j', kitty_code::KP_MULTIPLY},
    {'k', kitty_code::KP_ADD},     {'l', kitty_code::KP_SEPARATOR}, {'m', kitty_code::KP_SUBTRACT},
    {'n', kitty_code::KP_DECIMAL}, {'o', kitty_code::KP_DIVIDE},
};

std::optional<KeyEvent> keypad_letter(char final, Mods mods) {
  if (final >= 'p' && final <= 'y') return keypad_key(kitty_code::KP_0 + (final - 'p'), mods, Action::Press);
  for (const KeypadLetter& key : KEYPAD_LETTERS)
    if (key.final == final) return keypad_key(key.code, mods, Action::Press);
  return std::nullopt;
}

// ---- rxvt: the cursor keys in small letters ----------------------------

// ESC O a..d with Ctrl, ESC [ a..d with Shift.
std::optional<KeyEvent> rxvt_arrow(char final, Mods mods) {
  constexpr std::uint8_t ARROWS[] = {scan::UP, scan::DOWN, scan::RIGHT, scan::LEFT};
  if (final < 'a' || final > 'd') return std::nullopt;
  return plain_key(ARROWS[final - 'a'], true, mods, Action::Press);
}

// ---- xterm, rxvt and the Linux console: ESC [ n ~ -----------------------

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
    case kitty_code::KP_BEGIN: return plain_key(scan::KP5, false, mods, action);
    default: return std::nullopt;  // paste brackets 200/201, ...
  }
}

// rxvt's suffixes after a key number: $ Shift, ^ Ctrl, @ Ctrl+Shift.
std::optional<KeyEvent> rxvt_suffix_key(char final, int n, Mods mods) {
  if (final == '$' || final == '@') mods.shift = true;
  if (final == '^' || final == '@') mods.ctrl = true;
  return tilde_key(n, mods, Action::Press, Params{});
}

// ---- st with keypad transmit mode off ----------------------------------

struct StKey {
  char final;
  int n;  // the one parameter, -1 for none
  std::uint8_t make;
  bool shift, ctrl;
};
constexpr StKey ST_KEYS[] = {
    {'P', -1, scan::DEL, false, false}, {'M', -1, scan::DEL, false, true}, {'K', 2, scan::DEL, true, false},
    {'K', -1, scan::END, true, false},  {'h', 4, scan::INS, false, false}, {'l', 4, scan::INS, true, false},
    {'L', -1, scan::INS, false, true},  {'J', 2, scan::HOME, true, false}, {'J', -1, scan::END, false, true},
};

std::optional<KeyEvent> st_key(char final, int n, bool alt) {
  for (const StKey& key : ST_KEYS)
    if (key.final == final && key.n == n)
      return plain_key(key.make, true, Mods{key.shift, key.ctrl, alt, false}, Action::Press);
  return std::nullopt;
}

}  // namespace

std::optional<KeyEvent> ss3_key(const Token& token) {
  const std::string_view params = token.params();
  int modifier = 1;
  if (!params.empty() && params.find(';') == std::string_view::npos) {
    modifier = 0;
    for (const char c : params)
      if (modifier < 10'000'000) modifier = modifier * 10 + (c - '0');
  }
  Mods mods = decode_mods(modifier);
  mods.alt = mods.alt || token.alt;
  const char final = token.final_byte();
  if (auto key = letter_key(final, mods, Action::Press)) return key;
  if (final >= 'a' && final <= 'd') {
    mods.ctrl = true;
    return rxvt_arrow(final, mods);
  }
  return keypad_letter(final, mods);
}

std::optional<KeyEvent> linux_console_key(const Token& token) {
  const char c = token.final_byte();
  if (c >= 'A' && c <= 'E') return plain_key(function_make(c - 'A' + 1), false, Mods{}, Action::Press);
  return std::nullopt;
}

void csi_key(const Token& token, LegacyOptions options, std::vector<KeyEvent>& out) {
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
      push(rxvt_suffix_key(final, p.get(0, 0, 0), alt_only));
    }
    return;
  }
  if (final == 'u') return kitty_u_key(p, params, mods, action, out);
  if (options.st && p.fields <= 1)
    if (const auto key = st_key(final, p.get(0, 0, -1), token.alt)) return push(key);

  switch (final) {
    case 'a':
    case 'b':
    case 'c':
    case 'd': {
      if (p.fields > 0) return;
      mods.shift = true;
      return push(rxvt_arrow(final, mods));
    }
    case 'P':
      // Bare, F1 only where the kitty protocol says so: st sends Delete so.
      if (p.fields == 0 && !options.kitty) return;
      break;
    case 'R':
      // F3 comes bare or (kitty) with an event type, and (xterm) with its
      // modifiers as 1 ; modifiers. Any other CSI row ; col R is a cursor
      // position report.
      if (p.fields != 0 && !p.subparams && !(p.fields == 2 && p.get(1, 0, 1) >= 2)) return;
      break;
    default: break;
  }
  // The letter forms carry 1 (or nothing) as their first parameter.
  if (p.get(0, 0, 1) != 1) return;
  if (final == 'G') return push(plain_key(scan::KP5, false, mods, action));  // the Linux console's keypad 5
  if (final == 'Z') {                                                        // back tab
    Mods shifted = mods;
    shifted.shift = true;
    return push(tab_key(shifted, action));
  }
  push(letter_key(final, mods, action));
}

}  // namespace idm::host::keys
