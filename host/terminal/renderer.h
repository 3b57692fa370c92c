// SPDX-License-Identifier: GPL-3.0-or-later
// Turns screen images into the bytes that bring a terminal up to date. It
// keeps a shadow of what the terminal shows and sends only the runs of cells
// that differ from it, moving the cursor and switching colours only where
// needed. A pure object: no file descriptor, so it is tested by its output.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/terminal/escape_codes.h"

namespace idm::host {

struct TerminalCaps {
  bool utf8 = true;  // glyphs as UTF-8; otherwise ASCII stand-ins
  // A terminal with 24-bit colour: its 16 ANSI colours are set to the
  // standard palette for the run (and reset at the end), so that every
  // colour change costs a short ANSI code rather than a 24-bit one.
  bool truecolor = false;
};

class TerminalRenderer {
 public:
  // How long each blink phase lasts, in milliseconds (about 1.9 Hz).
  static constexpr int BLINK_PHASE_MS = 267;

  explicit TerminalRenderer(TerminalCaps caps = {}, int rows = 25, int cols = 80);

  // The terminal window's size. The shadow is not repainted: redraw() does.
  void set_window(int rows, int cols);
  int window_rows() const { return term_rows_; }

  // Bytes that make the terminal show `image`, appended to `out`. Until the
  // first clear, cells the program never wrote keep what the terminal showed
  // before it started. Only the image's changed cells are looked at, and
  // with a buffer that keeps its capacity nothing is allocated.
  void present(const ScreenImage& image, std::string& out);
  std::string present(const ScreenImage& image) {
    std::string out;
    present(image, out);
    return out;
  }
  // Everything again from the last image: the picture at the top left and
  // the rest of the window in the window background (after a resize).
  std::string redraw();
  // The same after the terminal was given back for a while (a job-control
  // stop): the palette and the cursor's shape are set again too.
  std::string retake();
  // The other blink phase: blinking glyphs appear or vanish.
  void toggle_blink(std::string& out);
  std::string toggle_blink() {
    std::string out;
    toggle_blink(out);
    return out;
  }
  bool blink_phase_on() const { return blink_on_; }
  // Whether a blinking cell with a visible glyph is on the terminal, so the
  // blink phase must keep toggling.
  bool blinking() const { return blinking_; }

  // Hides the cursor (at start, before anything is drawn).
  std::string hide_cursor();
  // Program end: the last picture in the steady phase, colours reset, the
  // cursor at the image's cursor. Showing the cursor again, in the shape it
  // had, and the palette are the terminal session's leave sequence.
  // A final picture with nothing to see (all blanks on black) instead
  // erases the window in the terminal's own colours.
  std::string finish(const ScreenImage& image);

 private:
  // What a terminal cell shows: glyph byte, foreground, background.
  using Shown = std::uint16_t;
  // The drawing of a present is gathered in staged_, STAGED_ROOM bytes sent
  // on when full; behind them, room for a cell with a gap before it.
  static constexpr std::size_t STAGED_ROOM = 512;
  static constexpr std::size_t STAGED_RESERVE = 4 * esc::RUN_ROOM;
  static constexpr Shown UNKNOWN = 0xFFFF;  // must be sent
  static constexpr Shown FOREIGN = 0xFFFE;  // shell output from before the start

  // A cell's glyph as sent: its UTF-8 bytes or its ASCII stand-in.
  struct Glyph {
    char bytes[3];
    std::uint8_t size;
  };
  static bool blinks(const Cell& cell);
  // The final picture is blanks on black only, with no shell output left.
  bool leaves_only_black(const ScreenImage& image) const;

  Shown shown_of(const Cell& cell) const;
  std::size_t index(int row, int col) const {
    return static_cast<std::size_t>((row - 1) * cols_ + (col - 1));
  }
  int visible_rows() const;
  int visible_cols() const;
  // Rare on a pass: kept out of its code.
  [[gnu::noinline, gnu::cold]] void set_palette(std::string& out);
  [[gnu::noinline, gnu::cold]] void resize(int rows, int cols);
  [[gnu::noinline, gnu::cold]] void present_all(const ScreenImage& image, std::string& out,
                                                std::uint32_t rows, const ColumnSpan* spans, bool recount,
                                                bool paint);
  void copy_row(const ScreenImage& image, int row, int first, int last, bool recount);
  // A changed cell of shell output or with blinking in it, before the copy.
  [[gnu::noinline, gnu::cold]] void note_change(std::size_t i, int row, int col, const Cell& now,
                                                bool cleared, bool recount);
  [[gnu::noinline, gnu::cold]] void scroll(std::string& out, int count);
  [[gnu::noinline, gnu::cold]] void paint_outside(std::string& out);
  [[gnu::noinline, gnu::cold]] void count_blinking();
  [[gnu::noinline, gnu::cold]] char* fill_gap(char* at, int row, int col);
  [[gnu::noinline, gnu::cold]] char* send_staged(std::string& out, char* at);
  [[gnu::noinline, gnu::cold]] void place_cursor(std::string& out);
  // Sends the cells of the marked rows that differ from what the terminal
  // shows: with `spans`, only the columns each of them names.
  void draw_cells(std::string& out, std::uint32_t rows, const ColumnSpan* spans = nullptr);
  char* draw_row(std::string& out, char* at, int row, int first, int last);
  void draw_body(std::string& out, std::size_t start);
  // These write a cell's run (or part of it) at `at` and return its end.
  char* put(char* at, int row, int col, std::size_t i, Shown shown);  // i: the cell's index
  char* move_to(char* at, int row, int col);
  char* set_pen(char* at, int fg, int bg, bool fg_matters);
  void update_blinking();

  TerminalCaps caps_;
  int term_rows_, term_cols_;

  // The last image.
  int rows_ = 0, cols_ = 0;
  std::vector<Cell> cells_;
  int cursor_row_ = 1, cursor_col_ = 1;
  CursorShape shape_ = CursorShape::Hidden;
  std::uint8_t window_attr_ = 0x07;

  // What the terminal shows and where it stands; -1 or 0 where not known.
  std::vector<Shown> shown_;
  int pen_fg_ = -1, pen_bg_ = -1;
  int at_row_ = 0, at_col_ = 0;
  int cursor_visible_ = -1;
  int cursor_style_ = -1;
  bool blink_on_ = true;
  bool blinking_ = false;
  bool palette_set_ = false;
  // Rows 1 .. rows_ and the rows of those the window shows, as bits.
  std::uint32_t picture_row_bits_ = 0, visible_row_bits_ = 0;
  std::uint32_t blink_rows_ = 0;  // rows holding a visible blinking cell
  // Per row, its blinking cells with a visible glyph in the columns the
  // window shows, counted for a window counted_cols_ wide.
  std::array<std::uint8_t, 32> blink_cells_{};
  int counted_cols_ = -1;
  std::uint32_t blinking_cell_rows_ = 0;  // rows whose count is not 0
  std::array<Glyph, 256> glyphs_{};
  std::array<char, STAGED_ROOM + STAGED_RESERVE> staged_{};
};

}  // namespace idm::host
