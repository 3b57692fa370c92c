// SPDX-License-Identifier: GPL-3.0-or-later
// Prompted whole-line input with the PC line editor (overwrite and insert
// modes, cursor and word moves, the control-key equivalents), from the
// keyboard buffer or from a redirected standard input; and upper-casing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/frame.h"
#include "console/text_screen.h"
#include "host/host.h"

namespace idm::console {

// a to z become A to Z; every other byte, code page 437 letters included, stays.
std::string to_upper(std::string_view text);

class LineInput {
 public:
  static constexpr std::size_t MAX_LENGTH = 255;
  static constexpr std::size_t MAX_PENDING = 16;
  // The bytes of one redirected line read at most: sixteen times what the
  // editor takes.
  static constexpr std::size_t MAX_REDIRECTED_LINE = 16 * (MAX_LENGTH + 1);

  LineInput(Frame& frame, host::Host& host, TextScreen& screen);

  // Writes the prompt, edits one line until Enter, ends the line and stores
  // the line in `variable`. Ctrl+C, Ctrl+Break and a redirected input that
  // ends early end the program instead.
  void read_input(std::string_view prompt, std::string& variable);

 private:
  enum class Action : std::uint8_t {
    Type,
    Enter,
    Backspace,
    Delete,
    Left,
    Right,
    Home,
    End,
    WordLeft,
    WordRight,
    EraseToEnd,
    EraseLine,
    Insert,
    Tab,
    Labels,
    Nothing,
    Break,
    Bell,
    Ignore
  };
  static Action action_of(const host::KeyEvent& key);

  // The state of one input.
  struct LineEditor {
    std::string line;
    std::size_t cursor = 0;
    bool insert_mode = false;
    std::string pending_keys;
    // First cell of the line's screen image; the row moves up as the screen scrolls.
    int start_row = 1, start_col = 1;
  };

  bool key_waiting();
  host::KeyEvent next_key();
  void wait_for_key();
  bool act(Action action);  // true when the input is done
  void flush_pending();
  void put_chars(std::string_view chars);
  void erase(std::size_t at);
  void move_to(std::size_t index);
  void rewrite(std::size_t from, std::size_t old_length);
  void redraw(std::size_t from, std::size_t old_length);
  void place_cursor(std::size_t index);
  void put_tracked(std::uint8_t byte);
  void write_line_plain();

  Frame& frame_;
  host::Host& host_;
  TextScreen& screen_;
  LineEditor ed_;
  bool on_screen_ = true;  // false while the output is redirected: the line is written once at the end
  // Redirected input: the next byte, read ahead to tell whether one is waiting.
  std::optional<std::uint8_t> lookahead_;
  bool input_ended_ = false;
  std::size_t line_bytes_ = 0;  // of the redirected line being read
  bool after_cr_ = false;       // the last byte read was a carriage return
};

}  // namespace idm::console
