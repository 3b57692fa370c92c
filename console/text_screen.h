// SPDX-License-Identifier: GPL-3.0-or-later
// The character-cell screen that everything is drawn on: 25 rows of 80 (or
// 40) columns, current colours and a cursor, and the shared character path
// put_char / end_line / fit_to_line of all text output.
#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/frame.h"
#include "host/host.h"

namespace idm::console {

using host::Cell;

class TextScreen {
 public:
  static constexpr int ROWS = host::PICTURE_ROWS;

  TextScreen(Frame& frame, host::Host& host);

  // Frame actions.
  void start();
  void end();

  // The five operations of the timer program. Each one is visible on the
  // display when it returns.
  void clear_screen();
  // Inline, so that a call with both values passes two plain numbers.
  void set_color(std::optional<int> foreground, std::optional<int> background) {
    set_color_values(foreground.value_or(OMITTED), background.value_or(OMITTED));
  }
  void move_cursor(std::optional<int> row, std::optional<int> column) {
    move_cursor_values(row.value_or(OMITTED), column.value_or(OMITTED));
  }
  void write_text(std::string_view text);
  void write_line(std::string_view text);

  // The character path. These change the cells only; the caller presents.
  void put_char(std::uint8_t byte);
  // put_char for each byte of the text, printable ones straight onto the cells.
  void put_text(std::string_view text);
  // As put_char(13), without its other cases where they cannot apply.
  void end_line() {
    if (used_ && !printer_echo_ && !frame_.output_redirected())
      line_end_movement();
    else
      put_char(13);
  }
  void fit_to_line(int length);
  void scroll_up();
  void ring_bell();
  // Run before the bell sounds: the tone player makes it wait for the tones.
  void set_before_bell(std::function<void()> wait) { before_bell_ = std::move(wait); }

  // Writes bytes as glyphs straight into the cells of one row, from `col`
  // up to the row's end at most, in `attribute`, and presents them; the
  // cursor and the colours stay as they are. For a line the program's own
  // statements know nothing of, such as the rig's status.
  void write_cells(int row, int col, std::string_view text, std::uint8_t attribute);

  // Sends the cells to the display.
  void present();

  // Standard output on the console: the plain text path of error reports,
  // at the cursor, in white on black, with carriage return and line feed.
  void write_console_text(std::string_view text);

  // State read and set by the other console services.
  int cols() const { return cols_; }
  int cursor_row() const { return row_; }
  int cursor_col() const { return col_; }
  void set_cursor_position(int row, int col);  // unchecked: col may be cols()+1
  int foreground() const { return fg_; }
  int background() const { return bg_; }
  std::uint8_t attribute() const { return attr_; }
  const Cell& cell(int row, int col) const { return cells_[index(row, col)]; }

  void toggle_label_line();
  bool printer_echo() const { return printer_echo_; }
  void toggle_printer_echo();
  void set_editing(bool editing) { editing_ = editing; }
  void set_cursor_shape(host::CursorShape shape) { shape_ = shape; }
  bool cursor_visible() const { return cursor_visible_; }

  // Sets up the screen as a display of this width would (used by start()).
  void take_over(const host::DisplayInfo& info);

 private:
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>((row - 1) * cols_ + (col - 1));
  }
  // An argument left out of set_color or move_cursor.
  static constexpr int OMITTED = INT_MIN;
  void set_color_values(int foreground, int background);
  void move_cursor_values(int row, int column);
  void line_end_movement();
  void clear_cells();
  void blank_row(int row);
  // Every change of a cell goes through here: a cell written with what it
  // already holds marks nothing.
  void set_cell(int row, int col, Cell cell) {
    Cell& at = cells_[index(row, col)];
    if (at == cell) return;
    at = cell;
    mark(row, col, col);
  }
  void mark(int row, int first, int last);
  void mark_all();
  void draw_labels();
  void redirected_char(std::uint8_t byte);
  void put_glyph(std::uint8_t byte);
  void ensure_started();

  Frame& frame_;
  host::Host& host_;
  host::Display& display_;  // the host's, looked up once: every present goes to it
  int cols_ = 80;
  std::vector<Cell> cells_;
  int row_ = 1, col_ = 1;
  int fg_ = 7, bg_ = 0;
  std::uint8_t attr_ = 0x07;
  std::uint8_t window_attr_ = 0x07;
  bool cursor_visible_ = false;
  bool label_line_ = false;
  bool printer_echo_ = false;
  bool editing_ = false;
  bool used_ = false;
  int pending_scroll_ = 0;  // scrolls not yet shown on the display
  bool pending_clear_ = false;
  // Cells changed since the last present: bit r for row r, and the columns
  // of that row from the first to the last changed one. With the cursor as
  // last presented: a present with nothing new is not sent at all.
  std::uint32_t dirty_rows_ = 0;
  std::array<host::ColumnSpan, ROWS + 1> dirty_spans_{};
  int shown_row_ = 0, shown_col_ = 0;
  host::CursorShape shown_shape_ = host::CursorShape::Hidden;  // a clear not yet shown on the display
  bool start_scroll_ = false;
  int out_col_ = 1;
  host::CursorShape shape_ = host::CursorShape::Hidden;
  std::string out_buffer_;  // redirected output not yet written
  std::function<void()> before_bell_;
};

}  // namespace idm::console
