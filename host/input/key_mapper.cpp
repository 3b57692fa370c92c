// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/key_mapper.h"

#include "host/input/legacy_keys.h"
#include "host/input/pc_keys.h"

namespace idm::host {

// Maps input tokens to key events, with the terminal's family settling what a sequence means where
// terminals disagree. KeyMapper::map asks the terminfo table first and falls back to the built-in
// forms only when that has no match; characters go through text(), the rest to the decoders for
// each sequence kind. Events are appended to `out`, which is never cleared here, and the mapper's
// options are only read.
TerminalFamily family_of_term(std::string_view term, std::string_view tmux, std::string_view sty) {
  // Inside tmux, TERM names tmux's own terminal (often "screen"), and $STY
  // may be left from a GNU screen outside it.
  if (!tmux.empty() || term.starts_with("tmux")) return TerminalFamily::Tmux;
  if (!sty.empty() || term.starts_with("screen")) return TerminalFamily::Screen;
  // Matched exactly or with its suffix, since a bare "st" prefix would also take in unrelated
  // names.
  if (term == "st" || term.starts_with("st-") || term.starts_with("stterm")) return TerminalFamily::St;
  if (term.starts_with("alacritty")) return TerminalFamily::Alacritty;
  return TerminalFamily::Other;
}

// The terminal's own sequences first.
bool KeyMapper::terminfo_key(const Token& token, std::vector<KeyEvent>& out) const {
  if (options_.terminfo.empty()) return false;
  using Kind = Token::Kind;
  std::string_view sequence;
  char alt_text[2] = {ESC, 0};
  if (token.kind == Kind::Csi || token.kind == Kind::Ss3 || token.kind == Kind::LinuxFn) {
    sequence = token.bytes;
  } else if (token.kind == Kind::Text && token.alt && token.cp < 0x80) {
    // Alt with an ASCII character is looked up as the two bytes ESC and the character. The view is
    // given its length because the character may be NUL.
    alt_text[1] = static_cast<char>(token.cp);
    sequence = std::string_view(alt_text, 2);
  }
  if (sequence.empty()) return false;
  const auto found = options_.terminfo.find(sequence);
  if (found == options_.terminfo.end()) return false;
  KeyEvent key = found->second;
  // For a Text token the ESC was part of the matched sequence, so the entry already says what it
  // means. For the other kinds Alt is added here, and the character is dropped if a make code
  // still identifies the key.
  if (token.alt && token.kind != Kind::Text) {
    key.alt = true;
    if (key.make != 0) key.ch = 0;
  }
  out.push_back(key);
  return true;
}

void KeyMapper::text(const Token& token, std::vector<KeyEvent>& out) const {
  using namespace keys;
  const Mods none;
  if (!token.alt && token.cp == '\n' && options_.family == TerminalFamily::Alacritty)
    return out.push_back(enter_key(true, none, Action::Press));  // keypad Enter
  const KeyEvent key = token.cp < 0x80 ? ascii_byte(static_cast<std::uint8_t>(token.cp))
                                       : unicode_key(token.cp, none, Action::Press);
  if (!token.alt) return out.push_back(key);
  const bool multiplexer =
      options_.family == TerminalFamily::Tmux || options_.family == TerminalFamily::Screen;
  // Control characters and DEL stay Alt combinations even here. For the others, ESC and "a" give
  // two events, Esc and then A, where another family gets one, Alt+A.
  if (multiplexer && token.cp >= 0x20 && token.cp != 0x7F) {
    // Most likely Esc and then a key typed quickly: erasing and retyping
    // an answer.
    out.push_back(esc_key(none, Action::Press));
    return out.push_back(key);
  }
  // ESC before a character is Alt with it.
  out.push_back(event(key.make, key.extended, {key.shift, key.ctrl, true, false}, Action::Press, key.ch));
}

void KeyMapper::map(const Token& token, std::vector<KeyEvent>& out) const {
  using Kind = Token::Kind;
  using namespace keys;
  // Has to come before the switch, so that a terminal's own meaning for a sequence wins over the
  // built-in one.
  if (terminfo_key(token, out)) return;
  const auto push = [&out](std::optional<KeyEvent> key) {
    // A decoder that does not know the sequence returns none, and the token then adds nothing.
    if (key) out.push_back(*key);
  };
  switch (token.kind) {
    case Kind::Text: return text(token, out);
    case Kind::Esc: return out.push_back(esc_key(Mods{}, Action::Press));
    case Kind::LinuxFn: return push(linux_console_key(token));
    case Kind::Ss3: return push(ss3_key(token));
    case Kind::Csi: return csi_key(token, {options_.family == TerminalFamily::St, options_.kitty}, out);
    default: return;  // strings are answers, never keys
  }
}

}  // namespace idm::host
