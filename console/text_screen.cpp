// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/text_screen.h"

#include <algorithm>
#include <cstdint>

#include "host/pass_code.h"

namespace idm::console {

namespace {
using host::SCROLL_BOTTOM;
}

TextScreen::TextScreen(Frame& frame, host::Host& host)
    : frame_(frame), host_(host), display_(host.display()) {
  // Gives every member a usable value from a default description before start() repeats this with
  // the real display.
  take_over(host::DisplayInfo{});
}

void TextScreen::start() {
  take_over(display_.info());
}

void TextScreen::take_over(const host::DisplayInfo& info) {
  // The width comes first because the cell buffer, the cursor limits and the marks depend on it.
  cols_ = info.cols >= 80 ? 80 : 40;
  cells_.assign(static_cast<std::size_t>(ROWS * cols_), Cell{});
  row_ = std::clamp(info.cursor_row, 1, ROWS);
  col_ = std::clamp(info.cursor_col, 1, cols_);
  // A cursor found on the last row needs a scroll, but it is put off until ensure_started, so that
  // a program that writes nothing leaves the picture unscrolled.
  start_scroll_ = row_ == ROWS;
  if (start_scroll_) row_ = SCROLL_BOTTOM;
  fg_ = 7;
  bg_ = 0;
  attr_ = window_attr_ = 0x07;
  cursor_visible_ = label_line_ = printer_echo_ = editing_ = used_ = false;
  pending_scroll_ = 0;
  pending_clear_ = false;
  mark_all();
  shown_row_ = shown_col_ = 0;
  shown_shape_ = host::CursorShape::Hidden;
  out_col_ = 1;
  shape_ = host::CursorShape::Hidden;
}

void TextScreen::ensure_started() {
  if (used_) return;
  // Set before anything is written; end() reads it to tell whether there is a changed picture to
  // present.
  used_ = true;
  if (start_scroll_) scroll_up();
}

void TextScreen::end() {
  if (!used_) {
    display_.finish(host::ScreenImage{ROWS, cols_, cells_.data(), row_, col_,
                                             host::CursorShape::Hidden, 0, window_attr_});
    return;
  }
  // The label row is blanked before the last present, so that the labels do not stay behind in the
  // final picture.
  if (label_line_) toggle_label_line();
  shape_ = host::CursorShape::Hidden;
  present();
  display_.finish(
      host::ScreenImage{ROWS, cols_, cells_.data(), row_, col_, host::CursorShape::Hidden, 0, window_attr_});
}

IDM_PASS_CODE void TextScreen::present() {
  // Redirected output goes out before the early return below, since it can be waiting while the
  // screen itself is unchanged.
  if (!out_buffer_.empty()) {
    host_.stdio().write(out_buffer_);
    out_buffer_.clear();
  }
  // A hidden cursor may move without causing an update; a change of shape counts by itself.
  const bool cursor_moved = shape_ != shown_shape_ || (shape_ != host::CursorShape::Hidden &&
                                                       (row_ != shown_row_ || col_ != shown_col_));
  if (dirty_rows_ == 0 && pending_scroll_ == 0 && !pending_clear_ && !cursor_moved) return;
  // Built before the marks are reset, because it carries them to the display. Cells and spans are
  // handed over as pointers into this object's own buffers.
  host::ScreenImage image{ROWS,           cols_,       cells_.data(),      row_,
                          col_,           shape_,      pending_scroll_,    window_attr_,
                          pending_clear_, dirty_rows_, dirty_spans_.data()};
  pending_scroll_ = 0;
  pending_clear_ = false;
  dirty_rows_ = 0;
  shown_row_ = row_;
  shown_col_ = col_;
  shown_shape_ = shape_;
  display_.present(image);
}

void TextScreen::write_cells(int row, int col, std::string_view text, std::uint8_t attribute) {
  // Writes beside the character path: the cursor stays, control bytes are stored as cells, and
  // text past the right edge is cut instead of wrapped. Redirection has no effect here.
  if (row < 1 || row > ROWS || col < 1) return;
  for (const char ch : text) {
    if (col > cols_) break;
    set_cell(row, col++, Cell{static_cast<std::uint8_t>(ch), attribute});
  }
  present();
}

void TextScreen::clear_screen() {
  ensure_started();
  clear_cells();  // on the screen even while the output is redirected
  present();
}

void TextScreen::clear_cells() {
  for (int r = 1; r <= SCROLL_BOTTOM; ++r) blank_row(r);
  if (label_line_)
    draw_labels();
  else
    blank_row(ROWS);
  row_ = col_ = 1;
  // The window takes the current colours here, while set_color_values by itself leaves
  // window_attr_ alone.
  window_attr_ = attr_;
  pending_clear_ = true;
}

IDM_PASS_CODE void TextScreen::set_color_values(int foreground, int background) {
  const bool fg = foreground != OMITTED, bg = background != OMITTED;
  // All checks stand before the first assignment, so a rejected call leaves both colours as they
  // were.
  if (!fg && !bg) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  if (fg && (foreground < 0 || foreground > 31)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  if (bg && (background < 0 || background > 15)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  ensure_started();
  if (fg) fg_ = foreground;
  if (bg) bg_ = background;
  // Foregrounds from 16 up set the top bit, and backgrounds lose their fourth bit: 20 on 9 gives 4
  // + 16 + 128 = 148.
  attr_ = static_cast<std::uint8_t>(fg_ % 16 + 16 * (bg_ % 8) + (fg_ >= 16 ? 128 : 0));
  present();
}

IDM_PASS_CODE void TextScreen::move_cursor_values(int row, int column) {
  const bool r = row != OMITTED, c = column != OMITTED;
  if (!r && !c) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  // While the labels are shown the last row belongs to them and the cursor may not enter it.
  const int last_row = label_line_ ? ROWS - 1 : ROWS;
  if (r && (row < 1 || row > last_row)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  if (c && (column < 1 || column > cols_)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  ensure_started();
  if (r) row_ = row;
  if (c) col_ = column;
  present();
}

IDM_PASS_CODE void TextScreen::write_text(std::string_view text) {
  ensure_started();
  // Must come before put_text: it moves the item as a whole to a new line, where put_text alone
  // would split it at the edge.
  fit_to_line(static_cast<int>(text.size()));
  put_text(text);
  present();
}

IDM_PASS_CODE void TextScreen::write_line(std::string_view text) {
  ensure_started();
  fit_to_line(static_cast<int>(text.size()));
  put_text(text);
  end_line();
  present();
}

IDM_PASS_CODE void TextScreen::put_text(std::string_view text) {
  ensure_started();
  // Printer echo changes only between statements, so it holds for the text.
  const bool onto_cells = !frame_.output_redirected() && !printer_echo_;
  std::size_t i = 0;
  while (i < text.size()) {
    // The test guarantees that the run below takes at least one byte, so the outer loop advances.
    // Control bytes, a pending wrap, redirection and printer echo go through put_char instead.
    if (onto_cells && col_ <= cols_ && static_cast<std::uint8_t>(text[i]) >= 32) {
      // A run of printable bytes on this row, compared and stored in place
      // (in locals: the cell bytes could alias the members).
      Cell* row = &cells_[index(row_, 1)];
      const std::uint8_t attr = attr_;
      const int cols = cols_;
      int col = col_, first = 0, last = 0;
      // One cell at a time: the texts are short, and a plain loop is the
      // least code on the pass.
      for (; i < text.size() && col <= cols; ++i, ++col) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 32) break;
        Cell& at = row[col - 1];
        // Unchanged cells stay unmarked: "12:35" written over "12:34" from column 50 in the same
        // colours marks column 54 alone.
        if (at.ch == byte && at.attr == attr) continue;
        at = Cell{byte, attr};
        if (first == 0) first = col;
        last = col;
      }
      // May end one past the last column; the wrap then waits for the next glyph.
      col_ = col;
      if (first != 0) mark(row_, first, last);
      continue;
    }
    put_char(static_cast<std::uint8_t>(text[i++]));
  }
}

IDM_PASS_CODE void TextScreen::fit_to_line(int length) {
  const int column = frame_.output_redirected() ? out_col_ : col_;
  const int left = std::max(0, cols_ + 1 - column);
  // At column 75 of 80 there are 6 places left, so 7 characters move down. In column 1 a new line
  // would gain nothing, so a text longer than the row starts there and wraps.
  if (length > left && column != 1) end_line();
}

void TextScreen::set_cursor_position(int row, int col) {
  // Takes the position unchecked and does not present; the caller must pass a valid row and
  // column.
  row_ = row;
  col_ = col;
}

IDM_PASS_CODE void TextScreen::line_end_movement() {
  // Also true on the last row, from which the cursor returns to the bottom of the scrolling area.
  if (row_ >= SCROLL_BOTTOM) {
    scroll_up();
    row_ = SCROLL_BOTTOM;
  } else {
    ++row_;
  }
  col_ = 1;
}

IDM_PASS_CODE void TextScreen::mark(int row, int first, int last) {
  const std::uint32_t bit = 1u << row;
  host::ColumnSpan& span = dirty_spans_[static_cast<std::size_t>(row)];
  // present clears the row bits but not the spans, so a span is stale until its bit is set; the
  // first mark replaces it and later ones widen it.
  if (!(dirty_rows_ & bit)) {
    dirty_rows_ |= bit;
    span = {static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(last)};
    return;
  }
  span.first = static_cast<std::uint8_t>(std::min<int>(span.first, first));
  span.last = static_cast<std::uint8_t>(std::max<int>(span.last, last));
}

void TextScreen::mark_all() {
  for (int r = 1; r <= ROWS; ++r) mark(r, 1, cols_);
}

void TextScreen::blank_row(int row) {
  for (int c = 1; c <= cols_; ++c) set_cell(row, c, Cell{' ', attr_});
}

void TextScreen::scroll_up() {
  // Copying forward is correct for this overlap because the target lies before the source. Rows
  // below SCROLL_BOTTOM and the cursor stay put; callers move the cursor.
  std::copy(cells_.begin() + cols_, cells_.begin() + static_cast<std::ptrdiff_t>(index(SCROLL_BOTTOM + 1, 1)),
            cells_.begin());
  for (int r = 1; r < SCROLL_BOTTOM; ++r) mark(r, 1, cols_);
  // The row that scrolls in starts out as the one it replaced.
  mark(SCROLL_BOTTOM, 1, cols_);
  blank_row(SCROLL_BOTTOM);
  // Counts the scrolls since the last present, which passes the number on to the display.
  ++pending_scroll_;
}

void TextScreen::ring_bell() {
  if (before_bell_) before_bell_();
  display_.bell();
}

IDM_PASS_CODE void TextScreen::put_char(std::uint8_t byte) {
  ensure_started();
  if (frame_.output_redirected()) {
    redirected_char(byte);
  } else if (byte < 32 && (!editing_ || byte == 13)) {
    switch (byte) {
      case 7: ring_bell(); break;
      // Writes at least one blank: column 1 leads to 9, and 9 to 17. From column 78 of 80 it stops
      // at 81, leaving the wrap pending.
      case 9: do { put_glyph(' ');
        } while ((col_ - 1) % 8 != 0);
        break;
      case 10:
      case 13: line_end_movement(); break;
      case 11: row_ = col_ = 1; break;
      case 12: clear_cells(); break;
      case 28:
        // At the right edge the cursor goes on to the next row, but stops at the end of the
        // scrolling area without scrolling.
        if (col_ < cols_)
          ++col_;
        else if (row_ < SCROLL_BOTTOM) {
          ++row_;
          col_ = 1;
        }
        break;
      case 29:
        // After a full row col_ is one past the edge, and this brings it back onto the last
        // column.
        if (col_ > 1)
          col_ = std::min(col_ - 1, cols_);
        else if (row_ > 1 && row_ < ROWS) {
          --row_;
          col_ = cols_;
        }
        break;
      case 30:
        if (row_ > 1 && row_ < ROWS) --row_;
        break;
      case 31:
        if (row_ < SCROLL_BOTTOM) ++row_;
        break;
      default: put_glyph(byte); break;
    }
  } else {
    put_glyph(byte);
  }
  // Reached for redirected bytes too. The byte has been handled by then, so a printer failure is
  // raised after it was output.
  if (printer_echo_) {
    if (const auto failure = host_.printer().write(byte)) frame_.raise_error(*failure);
    if (byte == 13)
      if (const auto failure = host_.printer().write(10)) frame_.raise_error(*failure);
  }
}

IDM_PASS_CODE void TextScreen::put_glyph(std::uint8_t byte) {
  // Wrapping before the glyph, not after it, lets a text fill a row exactly; a line end that
  // follows then moves down one row, not two.
  if (col_ > cols_) line_end_movement();
  set_cell(row_, col_, Cell{byte, attr_});
  ++col_;
}

void TextScreen::redirected_char(std::uint8_t byte) {
  // Either byte gives a complete line end, so sending 13 and then 10 would make two.
  if (byte == 13 || byte == 10) {
    out_buffer_ += "\r\n";
    out_col_ = 1;
    return;
  }
  out_buffer_ += static_cast<char>(byte);
  // A tab stays one byte in the output but counts up to the next stop: column 10 gives 9 / 8 * 8 +
  // 9 = 17.
  if (byte == 9)
    out_col_ = (out_col_ - 1) / 8 * 8 + 9;
  else
    out_col_ = std::min(out_col_ + 1, 255);
}

void TextScreen::write_console_text(std::string_view text) {
  ensure_started();
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    // Unlike in put_char, 13 just returns to column 1 and 10 just moves down, keeping the column.
    // Other control bytes become glyphs, and redirection and printer echo are passed over.
    if (byte == 13) {
      col_ = 1;
    } else if (byte == 10) {
      if (row_ >= SCROLL_BOTTOM)
        scroll_up();
      else
        ++row_;
    } else {
      if (col_ > cols_) line_end_movement();
      set_cell(row_, col_, Cell{byte, 0x07});
      ++col_;
    }
  }
  present();
}

void TextScreen::toggle_label_line() {
  // Changes the cells without presenting them; that is left to the caller, as in end().
  label_line_ = !label_line_;
  if (label_line_)
    draw_labels();
  else
    blank_row(ROWS);
}

void TextScreen::draw_labels() {
  blank_row(ROWS);
  for (int key = 1; key <= 10; ++key) {
    // Keys stand 8 columns apart, from column 1 to 73. On 40 columns key 6 would start at 41, so
    // the edge test leaves keys 1 to 5.
    const int col = 1 + 8 * (key - 1);
    const std::string number = std::to_string(key);
    for (std::size_t i = 0; i < number.size() && col + static_cast<int>(i) <= cols_; ++i)
      set_cell(ROWS, col + static_cast<int>(i), Cell{static_cast<std::uint8_t>(number[i]), attr_});
  }
}

void TextScreen::toggle_printer_echo() {
  printer_echo_ = !printer_echo_;
  // Switching the echo off also closes the printer; switching it on opens nothing here.
  if (!printer_echo_) host_.printer().close();
}

}  // namespace idm::console
