// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/renderer.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "host/cp437.h"
#include "host/pass_code.h"
#include "host/terminal/escape_codes.h"

namespace idm::host {

namespace {

// The columns of row `r` to look at, within the first `cols`: the row's
// changed span, or all of them when the image names no spans.
std::pair<int, int> columns_of(const ColumnSpan* spans, int r, int cols) {
  if (!spans) return {1, cols};
  return {std::max<int>(spans[r].first, 1), std::min<int>(spans[r].last, cols)};
}

struct Rgb {
  int r, g, b;
};
constexpr std::array<Rgb, 16> PALETTE = {{{0x00, 0x00, 0x00},
                                          {0x00, 0x00, 0xAA},
                                          {0x00, 0xAA, 0x00},
                                          {0x00, 0xAA, 0xAA},
                                          {0xAA, 0x00, 0x00},
                                          {0xAA, 0x00, 0xAA},
                                          {0xAA, 0x55, 0x00},
                                          {0xAA, 0xAA, 0xAA},
                                          {0x55, 0x55, 0x55},
                                          {0x55, 0x55, 0xFF},
                                          {0x55, 0xFF, 0x55},
                                          {0x55, 0xFF, 0xFF},
                                          {0xFF, 0x55, 0x55},
                                          {0xFF, 0x55, 0xFF},
                                          {0xFF, 0xFF, 0x55},
                                          {0xFF, 0xFF, 0xFF}}};
// The ANSI colour number of each of the 16 colours: the PC counts blue as
// bit 0, ANSI counts red as bit 0; both count bright as bit 3.
constexpr std::array<std::uint8_t, 16> ANSI = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

constexpr int SCROLL_LIMIT = SCROLL_BOTTOM;

bool visible_glyph(std::uint8_t ch) {
  return ch != 0 && ch != ' ' && ch != 255;
}

// The ANSI colour of a PC colour.
int ansi_of(int colour) {
  return ANSI[static_cast<std::size_t>(colour & 15)];
}

// The rows 1 .. last as bits.
std::uint32_t rows_up_to(int last) {
  return (0xFFFFFFFFu >> (31 - std::clamp(last, 0, 31))) & ~1u;
}

// Sets the terminal's 16 ANSI colours to the standard palette, so that the
// short ANSI colour codes show exactly the palette's colours.
[[gnu::noinline, gnu::cold]] std::string palette_setting() {
  static const char* HEX = "0123456789abcdef";
  char texts[16][16];
  std::string_view colours[16];
  for (int pc = 0; pc < 16; ++pc) {
    const Rgb& c = PALETTE[static_cast<std::size_t>(pc)];
    char* t = texts[ansi_of(pc)];
    int n = 0;
    for (const char ch : std::string_view("rgb:")) t[n++] = ch;
    for (int v : {c.r, c.g, c.b}) {
      t[n++] = HEX[v >> 4];
      t[n++] = HEX[v & 15];
      t[n++] = '/';
    }
    colours[ansi_of(pc)] =
        std::string_view(t, static_cast<std::size_t>(n - 1));  // no separator after the blue
  }
  std::string out;
  esc::palette(out, colours);
  return out;
}

}  // namespace

TerminalRenderer::TerminalRenderer(TerminalCaps caps, int rows, int cols)
    : caps_(caps), term_rows_(rows), term_cols_(cols) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    const std::string text = caps_.utf8 ? cp437::to_utf8(byte) : std::string(1, cp437::to_ascii(byte));
    Glyph& g = glyphs_[byte];
    g.size = static_cast<std::uint8_t>(std::min(text.size(), sizeof g.bytes));
    std::memcpy(g.bytes, text.data(), g.size);
  }
}

void TerminalRenderer::set_window(int rows, int cols) {
  term_rows_ = std::max(rows, 1);
  term_cols_ = std::max(cols, 1);
  visible_row_bits_ = rows_up_to(visible_rows());
}

bool TerminalRenderer::blinks(const Cell& cell) {
  return (cell.attr & 0x80) && visible_glyph(cell.ch);
}

int TerminalRenderer::visible_rows() const {
  return std::min(rows_, term_rows_);
}
int TerminalRenderer::visible_cols() const {
  return std::min(cols_, term_cols_);
}

[[gnu::always_inline]] inline TerminalRenderer::Shown TerminalRenderer::shown_of(const Cell& cell) const {
  int ch = cell.ch == 0 ? ' ' : cell.ch;
  if ((cell.attr & 0x80) && !blink_on_ && visible_glyph(cell.ch)) [[unlikely]]
    ch = ' ';
  // The attribute's colours as they are, without the blink bit; a blank
  // shows its background only.
  const int colours = cell.attr & (ch == ' ' ? 0x70 : 0x7F);
  return static_cast<Shown>(ch | colours << 8);
}

void TerminalRenderer::resize(int rows, int cols) {
  // Before the first image the terminal shows what the shell left, and the
  // program's cells start out as blanks in white on black.
  rows_ = rows;
  cols_ = cols;
  cells_.assign(static_cast<std::size_t>(rows_ * cols_), Cell{});
  shown_.assign(cells_.size(), FOREIGN);
  counted_cols_ = -1;
  picture_row_bits_ = rows_up_to(rows_);
  visible_row_bits_ = rows_up_to(visible_rows());
}

void TerminalRenderer::set_palette(std::string& out) {
  out += palette_setting();
  palette_set_ = true;
}

void TerminalRenderer::note_change(std::size_t i, int row, int col, const Cell& now, bool cleared,
                                   bool recount) {
  const Cell& was = cells_[i];
  if (shown_[i] == FOREIGN && (cleared || now != was)) shown_[i] = UNKNOWN;
  if (!recount && col <= counted_cols_ && blinks(now) != blinks(was)) {
    std::uint8_t& count = blink_cells_[static_cast<std::size_t>(row)];
    count = static_cast<std::uint8_t>(count + (blinks(now) ? 1 : -1));
    if (count != 0)
      blinking_cell_rows_ |= 1u << row;
    else
      blinking_cell_rows_ &= ~(1u << row);
  }
}

IDM_PASS_CODE void TerminalRenderer::present(const ScreenImage& image, std::string& out) {
  const std::size_t start = out.size();
  if (caps_.truecolor && !palette_set_) [[unlikely]]
    set_palette(out);
  if (image.rows != rows_ || image.cols != cols_) [[unlikely]]
    resize(image.rows, image.cols);
  cursor_row_ = image.cursor_row;
  cursor_col_ = image.cursor_col;
  shape_ = image.cursor;
  if (image.scrolled > 0) [[unlikely]]
    scroll(out, image.scrolled);
  // Only the cells the image marks can differ from the last one (a scroll
  // or a clear marks all of them).
  const bool all = image.cleared || image.scrolled > 0;
  const std::uint32_t rows = all ? ScreenImage::ALL_ROWS : image.dirty_rows;
  const ColumnSpan* spans = all ? nullptr : image.dirty_spans;
  // The blinking cells are counted again when every cell may have changed
  // or the window shows other columns; otherwise each change adjusts them.
  const bool recount = spans == nullptr || counted_cols_ != visible_cols();
  const bool paint = image.cleared || image.window_attr != window_attr_;
  window_attr_ = image.window_attr;
  if (recount || paint) [[unlikely]] {
    present_all(image, out, rows, spans, recount, paint);
  } else {
    // Each row is drawn as soon as it is copied. The blink state is brought
    // up to date after: it changes only when no cell drawn here blinks.
    char* at = staged_.data();
    const int vc = visible_cols();
    for (std::uint32_t left = rows & picture_row_bits_; left != 0; left &= left - 1) {
      const int r = std::countr_zero(left);
      const auto [first, last] = columns_of(spans, r, cols_);
      copy_row(image, r, first, last, false);
      if (visible_row_bits_ & (1u << r)) at = draw_row(out, at, r, first, std::min(last, vc));
    }
    esc::append_written(out, staged_.data(), at);
    update_blinking();
  }
  draw_body(out, start);
}

// Every cell copied before any is drawn, with the blinking cells counted
// and the window outside the picture painted in between.
void TerminalRenderer::present_all(const ScreenImage& image, std::string& out, std::uint32_t rows,
                                   const ColumnSpan* spans, bool recount, bool paint) {
  for (std::uint32_t left = rows & picture_row_bits_; left != 0; left &= left - 1) {
    const int r = std::countr_zero(left);
    const auto [first, last] = columns_of(spans, r, cols_);
    copy_row(image, r, first, last, recount);
  }
  if (recount) count_blinking();
  update_blinking();
  if (paint) paint_outside(out);
  draw_cells(out, rows, spans);
}

// Shell output the program has written over or cleared is its own now.
[[gnu::always_inline]] inline void TerminalRenderer::copy_row(const ScreenImage& image, int row, int first,
                                                              int last, bool recount) {
  for (int c = first; c <= last; ++c) {
    const std::size_t i = index(row, c);
    const Cell& now = image.cells[i];
    Cell& was = cells_[i];
    // Shell output and blinking cells need more than the copy.
    if (shown_[i] == FOREIGN || ((now.attr | was.attr) & 0x80)) [[unlikely]]
      note_change(i, row, c, now, image.cleared, recount);
    was = now;
  }
}

// What was sent from `start` on is drawing: the cursor is hidden in front
// of it, so that it does not flicker across the picture, and placed after.
[[gnu::always_inline]] inline void TerminalRenderer::draw_body(std::string& out, std::size_t start) {
  if (out.size() > start && cursor_visible_ == 1) [[unlikely]] {
    out.insert(start, esc::HIDE_CURSOR);
    cursor_visible_ = 0;
  }
  // A hidden cursor stays where it is.
  if (shape_ != CursorShape::Hidden || cursor_visible_ != 0) [[unlikely]]
    place_cursor(out);
}

std::string TerminalRenderer::redraw() {
  if (rows_ == 0) return {};
  std::fill(shown_.begin(), shown_.end(), UNKNOWN);
  pen_fg_ = pen_bg_ = -1;
  at_row_ = at_col_ = 0;
  count_blinking();
  update_blinking();
  std::string out;
  if (cursor_visible_ != 0) {
    out += esc::HIDE_CURSOR;
    cursor_visible_ = 0;
  }
  paint_outside(out);
  draw_cells(out, ScreenImage::ALL_ROWS);
  place_cursor(out);
  return out;
}

std::string TerminalRenderer::retake() {
  cursor_style_ = -1;
  cursor_visible_ = -1;
  std::string out = caps_.truecolor && palette_set_ ? palette_setting() : std::string();
  return out + redraw();
}

void TerminalRenderer::toggle_blink(std::string& out) {
  if (rows_ == 0) return;
  blink_on_ = !blink_on_;
  const std::size_t start = out.size();
  draw_cells(out, blink_rows_);
  draw_body(out, start);
}

std::string TerminalRenderer::hide_cursor() {
  cursor_visible_ = 0;
  return std::string(esc::HIDE_CURSOR);
}

bool TerminalRenderer::leaves_only_black(const ScreenImage& image) const {
  if (image.cells == nullptr || ((image.window_attr >> 4) & 0x07) != 0) return false;
  const std::size_t count = static_cast<std::size_t>(std::max(0, image.rows) * std::max(0, image.cols));
  const bool blank = std::all_of(image.cells, image.cells + count, [](const Cell& cell) {
    return !visible_glyph(cell.ch) && ((cell.attr >> 4) & 0x07) == 0;
  });
  // Shell output the program never wrote over (all of it, before the first
  // image) is not the program's to erase.
  return blank && (image.cleared ||
                   (!shown_.empty() && std::find(shown_.begin(), shown_.end(), FOREIGN) == shown_.end()));
}

std::string TerminalRenderer::finish(const ScreenImage& image) {
  blink_on_ = true;
  std::string out;
  if (leaves_only_black(image)) {
    // Nothing left to see: the shell gets the window in the terminal's own
    // colours, not black blanks its prompt and cursor would land on (a
    // terminal with a black cursor on white shows none on them).
    esc::erase_in_own_colours(out);
    at_row_ = at_col_ = 1;
  } else {
    out = present(image);
    out += esc::SGR_RESET;
  }
  pen_fg_ = pen_bg_ = -1;
  const int row = std::clamp(image.cursor_row, 1, std::max(1, visible_rows()));
  const int col = std::clamp(image.cursor_col, 1, std::max(1, visible_cols()));
  char run[esc::RUN_ROOM] = {};
  esc::append_written(out, run, move_to(run, row, col));
  // The terminal session's leave sequence shows the cursor in its own shape.
  cursor_style_ = 0;
  cursor_visible_ = 1;
  return out;
}

void TerminalRenderer::count_blinking() {
  blink_cells_.fill(0);
  blinking_cell_rows_ = 0;
  counted_cols_ = visible_cols();
  const int last_row = std::min(rows_, static_cast<int>(blink_cells_.size()) - 1);
  for (int r = 1; r <= last_row; ++r) {
    for (int c = 1; c <= counted_cols_; ++c)
      if (blinks(cells_[index(r, c)])) ++blink_cells_[static_cast<std::size_t>(r)];
    if (blink_cells_[static_cast<std::size_t>(r)] != 0) blinking_cell_rows_ |= 1u << r;
  }
}

[[gnu::always_inline]] inline void TerminalRenderer::update_blinking() {
  blink_rows_ = blinking_cell_rows_ & visible_row_bits_;
  blinking_ = blink_rows_ != 0;
  // With nothing to blink, the next blinking cell starts out visible.
  if (!blinking_) blink_on_ = true;
}

void TerminalRenderer::scroll(std::string& out, int count) {
  const int model_bottom = std::min(rows_ - 1, SCROLL_LIMIT);
  if (model_bottom < 1) return;
  const int shift = std::min(count, model_bottom);
  const auto row_start = [&](int row) { return static_cast<std::ptrdiff_t>(index(row, 1)); };
  // The previous image scrolled the same way, so that shell output carried
  // along by the terminal is compared with what the program scrolled over it.
  std::copy(cells_.begin() + row_start(1 + shift), cells_.begin() + row_start(model_bottom + 1),
            cells_.begin());
  std::fill(cells_.begin() + row_start(model_bottom + 1 - shift),
            cells_.begin() + row_start(model_bottom + 1), Cell{});

  const int bottom = std::min(model_bottom, term_rows_);
  if (bottom >= 2 && shift < bottom) {
    esc::scroll_region(out, bottom);
    esc::cursor_position(out, bottom, 1, true);
    out.append(static_cast<std::size_t>(shift), '\n');
    out += esc::RESET_SCROLL_REGION;
    at_row_ = at_col_ = 0;
    std::copy(shown_.begin() + row_start(1 + shift), shown_.begin() + row_start(bottom + 1), shown_.begin());
    std::fill(shown_.begin() + row_start(bottom + 1 - shift), shown_.begin() + row_start(model_bottom + 1),
              UNKNOWN);
  } else {
    std::fill(shown_.begin(), shown_.begin() + row_start(model_bottom + 1), UNKNOWN);
  }
}

void TerminalRenderer::paint_outside(std::string& out) {
  // Erasing fills with the current background, so the window beside and
  // below the picture takes the colour of the last clear.
  const int bg = (window_attr_ >> 4) & 0x07;
  if (term_cols_ > cols_) {
    for (int r = 1; r <= visible_rows(); ++r) {
      char run[esc::RUN_ROOM] = {};
      esc::append_written(
          out, run, esc::put(set_pen(move_to(run, r, cols_ + 1), 0, bg, false), esc::ERASE_TO_LINE_END));
    }
  }
  if (term_rows_ > rows_) {
    char run[esc::RUN_ROOM] = {};
    esc::append_written(out, run,
                        esc::put(set_pen(move_to(run, rows_ + 1, 1), 0, bg, false), esc::ERASE_BELOW));
  }
}

void TerminalRenderer::draw_cells(std::string& out, std::uint32_t rows, const ColumnSpan* spans) {
  char* at = staged_.data();
  const int vc = visible_cols();
  for (std::uint32_t left = rows & visible_row_bits_; left != 0; left &= left - 1) {
    const int r = std::countr_zero(left);
    const auto [first, last] = columns_of(spans, r, vc);
    at = draw_row(out, at, r, first, last);
  }
  esc::append_written(out, staged_.data(), at);
}

[[gnu::always_inline]] inline char* TerminalRenderer::draw_row(std::string& out, char* at, int row, int first,
                                                               int last) {
  for (int c = first; c <= last; ++c) {
    const std::size_t i = index(row, c);
    const Shown want = shown_of(cells_[i]);
    if (shown_[i] == FOREIGN || shown_[i] == want) continue;
    if (at >= staged_.data() + STAGED_ROOM) [[unlikely]]
      at = send_staged(out, at);
    const int gap = c - at_col_;
    if (at_row_ == row && at_col_ > 0 && gap > 0 && gap <= 3) [[unlikely]]
      at = fill_gap(at, row, c);
    at = put(at, row, c, i, want);
  }
  return at;
}

char* TerminalRenderer::send_staged(std::string& out, char* at) {
  esc::append_written(out, staged_.data(), at);
  return staged_.data();
}

// A short gap of unchanged cells in the current colours is cheaper to send
// again than to skip.
char* TerminalRenderer::fill_gap(char* at, int row, int col) {
  std::size_t bytes = 0;
  bool cheap = true;
  for (int g = at_col_; g < col && cheap; ++g) {
    const Shown s = shown_[index(row, g)];
    const int ch = s & 0xFF, fg = (s >> 8) & 0x0F, bg = s >> 12;
    cheap = s != FOREIGN && s != UNKNOWN && s == shown_of(cells_[index(row, g)]) && ch >= 32 && ch != 127 &&
            bg == pen_bg_ && (ch == ' ' || fg == pen_fg_);
    bytes += glyphs_[static_cast<std::size_t>(ch)].size;
  }
  if (cheap && bytes <= static_cast<std::size_t>(col - at_col_ == 1 ? 3 : 4))
    for (int g = at_col_; g < col; ++g) {
      const std::size_t i = index(row, g);
      at = put(at, row, g, i, shown_[i]);
    }
  return at;
}

// The movement to a cell, a colour change and its glyph.
[[gnu::always_inline]] inline char* TerminalRenderer::put(char* at, int row, int col, std::size_t i,
                                                          Shown shown) {
  const auto ch = static_cast<std::uint8_t>(shown & 0xFF);
  at = set_pen(move_to(at, row, col), (shown >> 8) & 0x0F, shown >> 12, ch != ' ');
  const Glyph& g = glyphs_[ch];
  std::memcpy(at, g.bytes, sizeof g.bytes);
  at += g.size;
  shown_[i] = shown;
  // After the last column the terminal waits to wrap; after a symbol glyph
  // its width is the terminal's guess: either way, position again.
  if (col >= term_cols_ || ch < 32 || ch == 127)
    at_row_ = at_col_ = 0;
  else
    at_col_ = col + 1;
  return at;
}

[[gnu::always_inline]] inline char* TerminalRenderer::move_to(char* at, int row, int col) {
  if (at_row_ == row && at_col_ == col) return at;
  if (at_row_ == row && at_col_ > 0 && (col == 1 || col > at_col_)) [[unlikely]] {
    if (col == 1)
      *at++ = '\r';
    else
      at = esc::put_cursor_forward(at, col - at_col_);
  } else {
    at = esc::put_cursor_position(at, row, col, true);
  }
  at_row_ = row;
  at_col_ = col;
  return at;
}

[[gnu::always_inline]] inline char* TerminalRenderer::set_pen(char* at, int fg, int bg, bool fg_matters) {
  const bool set_fg = fg_matters && pen_fg_ != fg;
  const bool set_bg = pen_bg_ != bg;
  if (!set_fg && !set_bg) return at;
  // The first colour also drops whatever attributes the shell left set.
  at = esc::put_pen(at, pen_fg_ < 0 && pen_bg_ < 0, set_fg ? ansi_of(fg) : -1, set_bg ? ansi_of(bg & 7) : -1);
  if (set_fg) pen_fg_ = fg;
  pen_bg_ = bg;  // as it was, if not set
  return at;
}

void TerminalRenderer::place_cursor(std::string& out) {
  if (shape_ == CursorShape::Hidden) {
    if (cursor_visible_ != 0) {
      out += esc::HIDE_CURSOR;
      cursor_visible_ = 0;
    }
    return;
  }
  const int style = shape_ == CursorShape::Line ? 4 : 2;  // underline, block
  if (cursor_style_ != style) {
    esc::cursor_shape(out, style);
    cursor_style_ = style;
  }
  char run[esc::RUN_ROOM] = {};
  esc::append_written(out, run,
                      move_to(run, std::clamp(cursor_row_, 1, std::max(1, visible_rows())),
                              std::clamp(cursor_col_, 1, std::max(1, visible_cols()))));
  if (cursor_visible_ != 1) {
    out += esc::SHOW_CURSOR;
    cursor_visible_ = 1;
  }
}

}  // namespace idm::host
