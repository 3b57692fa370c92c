// SPDX-License-Identifier: GPL-3.0-or-later
// Turns input tokens into PC key transitions, for the keys of xterm (with
// and without modifyOtherKeys), VTE, kitty's keyboard protocol (foot,
// WezTerm, Ghostty, Alacritty), rxvt-unicode, st, tmux, GNU screen and the
// Linux console. A terminal's own key sequences, read from its terminfo
// entry, come first; then the built-in forms of each family
// (legacy_keys.h, kitty_keys.h). Pure: tested by tables.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/input/tokenizer.h"
#include "host/key_event.h"

namespace idm::host {

// Key sequences of one terminal, as its terminfo entry names them: the
// whole sequence (from its ESC) and the key it stands for, pressed.
using KeySequences = std::map<std::string, KeyEvent, std::less<>>;

// Terminals whose keys clash with other terminals' and are told by their
// environment.
enum class TerminalFamily {
  Other,
  St,         // with keypad transmit mode off, st sends Delete as ESC [ P
  Alacritty,  // alacritty 0.11 sends keypad Enter as LF, as Ctrl+J
  // The multiplexers join Esc and a key typed soon after (within tmux's
  // escape-time, 500 ms by default) into Alt with that key.
  Tmux,
  Screen,
};
// From $TERM, $TMUX and $STY (empty when not set).
TerminalFamily family_of_term(std::string_view term, std::string_view tmux = {}, std::string_view sty = {});

struct KeyMapOptions {
  TerminalFamily family = TerminalFamily::Other;
  // The kitty keyboard protocol is in force: ESC [ P is F1.
  bool kitty = false;
  KeySequences terminfo;
};

class KeyMapper {
 public:
  KeyMapper() = default;
  explicit KeyMapper(KeyMapOptions options) : options_(std::move(options)) {}
  void set_kitty(bool on) { options_.kitty = on; }

  // The key transitions a token stands for (none for an answer or garbage),
  // appended to `out`.
  void map(const Token& token, std::vector<KeyEvent>& out) const;

 private:
  bool terminfo_key(const Token& token, std::vector<KeyEvent>& out) const;
  void text(const Token& token, std::vector<KeyEvent>& out) const;

  KeyMapOptions options_;
};

}  // namespace idm::host
