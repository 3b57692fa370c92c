// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/line_input.h"

#include <algorithm>
#include <utility>

namespace idm::console {

namespace scan = host::scan;

namespace {

using host::SCROLL_BOTTOM;

bool is_word_char(char c) {
  const auto b = static_cast<std::uint8_t>(c);
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

bool is_function_key(std::uint8_t make) {
  return (make >= scan::F1 && make <= scan::F10) || make == scan::F11 || make == scan::F12;
}

// The keys that give Alt codes: the digit row with minus and equals, and the letters.
bool is_alt_code_key(std::uint8_t make) {
  return (make >= 0x02 && make <= 0x0D) || (make >= 0x10 && make <= 0x19) || (make >= 0x1E && make <= 0x26) ||
         (make >= 0x2C && make <= 0x32);
}

// While the editor runs, put_char shows control codes as glyphs.
struct EditingScope {
  explicit EditingScope(TextScreen& screen) : screen(screen) { screen.set_editing(true); }
  ~EditingScope() { screen.set_editing(false); }
  EditingScope(const EditingScope&) = delete;
  EditingScope& operator=(const EditingScope&) = delete;
  TextScreen& screen;
};

}  // namespace

std::string to_upper(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  return result;
}

LineInput::LineInput(Frame& frame, host::Host& host, TextScreen& screen)
    : frame_(frame), host_(host), screen_(screen) {}

LineInput::Action LineInput::action_of(const host::KeyEvent& key) {
  if (key.ch != 0) {
    switch (key.ch) {
      case 13: return Action::Enter;
      case 8: return Action::Backspace;
      case 9: return Action::Tab;
      case 27:
      case 21: return Action::EraseLine;
      case 29: return Action::Left;
      case 28: return Action::Right;
      case 11: return Action::Home;
      case 14: return Action::End;
      case 2: return Action::WordLeft;
      case 6: return Action::WordRight;
      case 5: return Action::EraseToEnd;
      case 18: return Action::Insert;
      case 20: return Action::Labels;
      case 10: return Action::Nothing;
      case 3: return Action::Break;
      case 7:
      case 12: return Action::Bell;
      default: return Action::Type;
    }
  }
  // Keys without a character code: told apart by make code and modifiers.
  const std::uint8_t make = key.make;
  if (key.ctrl && make == scan::SCROLL_LOCK) return Action::Break;  // Ctrl+Break
  if (is_function_key(make)) return key.shift || key.ctrl || key.alt ? Action::Bell : Action::Ignore;
  if (key.alt) return is_alt_code_key(make) ? Action::Bell : Action::Ignore;
  if (key.ctrl) {
    switch (make) {
      case scan::LEFT: return Action::WordLeft;
      case scan::RIGHT: return Action::WordRight;
      case scan::END: return Action::EraseToEnd;
      case scan::HOME:
      case scan::PGUP:
      case scan::PGDN:
      case 0x03: return Action::Bell;  // Ctrl+2 gives the empty code
      default: return Action::Ignore;
    }
  }
  switch (make) {
    case scan::LEFT: return Action::Left;
    case scan::RIGHT: return Action::Right;
    case scan::HOME: return Action::Home;
    case scan::END: return Action::End;
    case scan::DEL: return Action::Delete;
    case scan::INS: return Action::Insert;
    case scan::UP:
    case scan::DOWN:
    case scan::PGUP:
    case scan::PGDN:
    case scan::TAB: return Action::Bell;  // Tab gives no code only with Shift
    default: return Action::Ignore;
  }
}

void LineInput::read_input(std::string_view prompt, std::string& variable) {
  screen_.write_text({});  // takes the screen over like any output; writes nothing
  for (char c : prompt) screen_.put_char(static_cast<std::uint8_t>(c));

  ed_ = LineEditor{};
  on_screen_ = !frame_.output_redirected();
  if (on_screen_) {
    // A prompt that filled its row: the line starts on the next one.
    if (screen_.cursor_col() > screen_.cols()) {
      screen_.put_char(' ');
      screen_.set_cursor_position(screen_.cursor_row(), 1);
    }
    ed_.start_row = screen_.cursor_row();
    ed_.start_col = screen_.cursor_col();
  }

  {
    EditingScope editing(screen_);
    // While the line is read, a paste longer than the keyboard buffer waits
    // for room instead of being cut.
    std::optional<host::ReaderScope> reading;
    if (!frame_.input_redirected()) reading.emplace(host_.keyboard().buffer());
    for (;;) {
      const host::KeyEvent key = next_key();
      screen_.set_cursor_shape(host::CursorShape::Hidden);
      const Action action = action_of(key);
      if (action == Action::Type) {
        ed_.pending_keys += static_cast<char>(key.ch);
      } else if (action != Action::Ignore) {
        flush_pending();
        if (act(action)) break;
      }
      if (!ed_.pending_keys.empty() && (ed_.pending_keys.size() >= MAX_PENDING || !key_waiting()))
        flush_pending();
    }
  }

  screen_.set_cursor_shape(screen_.cursor_visible() ? host::CursorShape::Line : host::CursorShape::Hidden);
  screen_.present();
  variable = ed_.line;
}

bool LineInput::key_waiting() {
  if (!frame_.input_redirected()) return !host_.keyboard().buffer().empty();
  // Every byte of a redirected input is waiting until its end. A line feed
  // ends the line like a carriage return, and one right after a carriage
  // return is part of the same line end (CR LF), so it is dropped here.
  while (!lookahead_ && !input_ended_) {
    const auto byte = host_.stdio().read_byte();
    if (!byte) {
      input_ended_ = true;
      break;
    }
    const bool after_cr = std::exchange(after_cr_, *byte == 13);
    if (*byte == 10 && after_cr) continue;
    // A line far longer than any answer can be (an endless stream of bytes
    // no line ends, /dev/zero) ends the input there, as its end would.
    line_bytes_ = *byte == 10 || *byte == 13 ? 0 : line_bytes_ + 1;
    if (line_bytes_ > MAX_REDIRECTED_LINE) {
      input_ended_ = true;
      break;
    }
    lookahead_ = *byte == 10 ? std::uint8_t{13} : *byte;
  }
  return lookahead_.has_value();
}

host::KeyEvent LineInput::next_key() {
  if (frame_.input_redirected()) {
    if (!key_waiting()) {
      if (!on_screen_) write_line_plain();  // what was read, after the prompt
      screen_.present();                    // the echo and any buffered output go before the report
      frame_.raise_error(error::INPUT_PAST_END);
    }
    const std::uint8_t byte = *lookahead_;
    lookahead_.reset();
    return host::KeyEvent{.ch = byte};
  }
  wait_for_key();
  return *host_.keyboard().buffer().pop();
}

void LineInput::wait_for_key() {
  auto& buffer = host_.keyboard().buffer();
  if (!buffer.empty()) return;
  screen_.set_cursor_shape(ed_.insert_mode ? host::CursorShape::HalfBlock : host::CursorShape::Line);
  screen_.present();
  // A key that arrives after the test wakes the wait, so none is missed.
  for (;;) {
    frame_.wait_poll();
    if (!buffer.empty()) return;
    host_.wait(std::nullopt);
  }
}

bool LineInput::act(Action action) {
  LineEditor& e = ed_;
  switch (action) {
    case Action::Enter:
      e.insert_mode = false;
      if (on_screen_) {
        rewrite(e.cursor, e.line.size());
        place_cursor(e.cursor);  // the line ends from the editing cursor, not the text's end
      } else {
        write_line_plain();
      }
      screen_.end_line();
      return true;
    case Action::Break:
      e.insert_mode = false;
      if (on_screen_)
        rewrite(e.cursor, e.line.size());
      else
        write_line_plain();
      // "*Break*" follows the text: the screen cursor stands after it now.
      screen_.set_editing(false);
      screen_.present();
      frame_.break_end();
    case Action::Backspace:
      if (e.line.empty()) break;
      if (e.cursor == 0) {
        erase(0);
      } else {
        --e.cursor;
        erase(e.cursor);
      }
      break;
    case Action::Delete:
      if (e.cursor < e.line.size()) erase(e.cursor);
      break;
    case Action::Left:
      e.insert_mode = false;
      if (e.cursor > 0) move_to(e.cursor - 1);
      break;
    case Action::Right:
      e.insert_mode = false;
      if (e.cursor < e.line.size())
        move_to(e.cursor + 1);
      else
        put_chars(" ");
      break;
    case Action::Home:
      e.insert_mode = false;
      move_to(0);
      break;
    case Action::End:
      e.insert_mode = false;
      move_to(e.line.size());
      break;
    case Action::WordLeft: {
      e.insert_mode = false;
      std::size_t i = e.cursor;
      while (i > 0 && !is_word_char(e.line[i - 1])) --i;
      while (i > 0 && is_word_char(e.line[i - 1])) --i;
      move_to(i);
      break;
    }
    case Action::WordRight: {
      e.insert_mode = false;
      std::size_t i = e.cursor;
      while (i < e.line.size() && is_word_char(e.line[i])) ++i;
      while (i < e.line.size() && !is_word_char(e.line[i])) ++i;
      move_to(i);
      break;
    }
    case Action::EraseToEnd: {
      e.insert_mode = false;
      const std::size_t old_length = e.line.size();
      e.line.resize(e.cursor);
      redraw(e.cursor, old_length);
      break;
    }
    case Action::EraseLine: {
      e.insert_mode = false;
      const std::size_t old_length = e.line.size();
      e.line.clear();
      e.cursor = 0;
      redraw(0, old_length);
      break;
    }
    case Action::Insert: e.insert_mode = !e.insert_mode; break;
    case Action::Tab: put_chars(std::string(8 - e.cursor % 8, ' ')); break;
    case Action::Labels: screen_.toggle_label_line(); break;
    case Action::Nothing: e.insert_mode = false; break;
    case Action::Bell: screen_.ring_bell(); break;
    case Action::Type:
    case Action::Ignore: break;
  }
  return false;
}

void LineInput::flush_pending() {
  if (ed_.pending_keys.empty()) return;
  const std::string chars = std::move(ed_.pending_keys);
  ed_.pending_keys.clear();
  put_chars(chars);
}

void LineInput::put_chars(std::string_view chars) {
  LineEditor& e = ed_;
  const std::size_t old_length = e.line.size();
  const std::size_t new_length =
      e.insert_mode ? old_length + chars.size() : std::max(old_length, e.cursor + chars.size());
  if (new_length > MAX_LENGTH) {
    screen_.ring_bell();
    return;
  }
  if (e.insert_mode)
    e.line.insert(e.cursor, chars);
  else
    e.line.replace(e.cursor, chars.size(), chars);
  const std::size_t from = e.cursor;
  e.cursor += chars.size();
  redraw(from, old_length);
}

void LineInput::erase(std::size_t at) {
  const std::size_t old_length = ed_.line.size();
  ed_.line.erase(at, 1);
  redraw(at, old_length);
}

void LineInput::move_to(std::size_t index) {
  ed_.cursor = index;
  if (on_screen_) place_cursor(index);
}

// Writes the line from `from` to its end and blanks the cells a shorter line
// no longer uses; the screen cursor is left after them.
void LineInput::rewrite(std::size_t from, std::size_t old_length) {
  place_cursor(from);
  const std::size_t end = std::max(ed_.line.size(), old_length);
  for (std::size_t i = from; i < end; ++i)
    put_tracked(i < ed_.line.size() ? static_cast<std::uint8_t>(ed_.line[i]) : ' ');
}

// After a change: the screen image brought up to date, the cursor back on the cursor index.
void LineInput::redraw(std::size_t from, std::size_t old_length) {
  if (!on_screen_) return;
  rewrite(from, old_length);
  place_cursor(ed_.cursor);
}

// Index i of the line is the i-th cell after the line's first one, row after
// row. The cell after the end of row 24 is column 1 of a row that the screen
// scrolls up to make.
void LineInput::place_cursor(std::size_t index) {
  const int cols = screen_.cols();
  const auto linear = static_cast<long>(ed_.start_col - 1) + static_cast<long>(index);
  int row = ed_.start_row + static_cast<int>(linear / cols);
  const int col = static_cast<int>(linear % cols) + 1;
  while (row > SCROLL_BOTTOM && ed_.start_row <= SCROLL_BOTTOM) {
    screen_.scroll_up();
    --ed_.start_row;
    --row;
  }
  // A line begun on the last row, which does not scroll, is not followed exactly.
  screen_.set_cursor_position(std::clamp(row, 1, TextScreen::ROWS), col);
}

void LineInput::put_tracked(std::uint8_t byte) {
  const int row = screen_.cursor_row();
  const bool wraps = screen_.cursor_col() > screen_.cols();
  screen_.put_char(byte);
  if (wraps && screen_.cursor_row() <= row) --ed_.start_row;  // the wrap scrolled the screen
}

// Redirected output: the finished line once, after the prompt.
void LineInput::write_line_plain() {
  for (char c : ed_.line) screen_.put_char(static_cast<std::uint8_t>(c));
}

}  // namespace idm::console
