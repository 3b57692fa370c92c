// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/cp437.h"
#include "host/terminal/renderer.h"
#include "tests/support/cell_grid.h"

namespace idm::host {
namespace {

// A cell grid the way the text screen hands it over.
struct Picture : test::CellGrid {
  ScreenImage image;

  Picture(int r, int c, Cell fill = Cell{}) : CellGrid(r, c, fill) {
    image.rows = rows;
    image.cols = cols;
    image.cells = cells.data();
  }
  // A present of a cleared screen: everything is the program's.
  const ScreenImage& cleared(std::uint8_t attr) {
    image.cleared = true;
    image.window_attr = attr;
    return image;
  }
  const ScreenImage& plain() {
    image.cleared = false;
    image.scrolled = 0;
    return image;
  }
};

// The bytes as a readable string: ESC as "^[".
std::string visible(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += c == '\x1b' ? std::string("^[") : std::string(1, c);
  return out;
}

TEST(TerminalRenderer, FirstDrawOfAClearedScreen) {
  TerminalRenderer r(TerminalCaps{true, false}, 2, 3);
  Picture p(2, 3, Cell{' ', 0x1E});
  p.put(1, 2, "A", 0x1E);
  EXPECT_EQ(visible(r.present(p.cleared(0x1E))), "^[[H^[[0;44m ^[[93mA ^[[2H   ^[[?25l");
}

TEST(TerminalRenderer, ASmallChangeSendsOnlyItsRun) {
  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  p.fill(0x4F);
  r.present(p.cleared(0x4F));
  struct Case {
    const char* what;
    int row, col;
    std::string text;
    std::uint8_t attr;
    std::string bytes;
  } cases[] = {
      {"first glyph sets the foreground", 8, 24, "5", 0x4F, "^[[8;24H^[[97m5"},
      {"two digits apart join into one run", 8, 20, "1x2", 0x4F, "^[[8;20H1 2"},
      {"new foreground only", 7, 2, "MIN", 0x4E, "^[[7;2H^[[93mMIN"},
      {"blank in a new background", 3, 5, " ", 0x1F, "^[[3;5H^[[44m "},
      {"last column leaves the cursor unsure", 9, 80, "Z", 0x4F, "^[[9;80H^[[97;41mZ"},
  };
  for (const Case& c : cases) {
    p.put(c.row, c.col, c.text, c.attr);
    if (c.text == "1x2") p.at(c.row, c.col + 1) = Cell{' ', 0x4F};  // the middle stays as it was
    EXPECT_EQ(visible(r.present(p.plain())), c.bytes) << c.what;
    EXPECT_EQ(r.present(p.plain()), "") << c.what << ": nothing is sent twice";
  }
}

TEST(TerminalRenderer, ShellOutputStaysUntilWrittenOrCleared) {
  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  p.put(5, 10, "Hi", 0x0F);
  // Blanks the program never wrote are not sent: the terminal keeps the shell's lines.
  EXPECT_EQ(visible(r.present(p.plain())), "^[[5;10H^[[0;97;40mHi^[[?25l");
  const std::string cleared = r.present(p.cleared(0x07));
  EXPECT_GT(cleared.size(), 2000u);  // all of it, after a clear
}

TEST(TerminalRenderer, ControlBytesComeOutAsGlyphs) {
  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  p.put(1, 1, "\x1b\x07\x0d\x0a\x7f", 0x07);
  const std::string out = r.present(p.cleared(0x07));
  EXPECT_NE(out.find("\u2190"), std::string::npos);  // ESC is the left arrow
  EXPECT_NE(out.find("\u2022"), std::string::npos);
  EXPECT_NE(out.find("\u2302"), std::string::npos);
  // Apart from the escape sequences the renderer makes itself, no control byte.
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (b == 0x1b) {
      ASSERT_EQ(out[i + 1], '[');
      i += 2;
      while (i < out.size() && (static_cast<unsigned char>(out[i]) < 0x40 || out[i] == ' ')) ++i;
    } else {
      EXPECT_FALSE(b < 0x20 || b == 0x7f) << "control byte " << int(b) << " at " << i;
    }
  }
}

TEST(TerminalRenderer, AsciiStandInsForBoxes) {
  TerminalRenderer r(TerminalCaps{false, false}, 3, 4);
  Picture p(3, 4);
  p.put(1, 1, "\xC9\xCD\xCD\xBB", 0x07);
  p.put(2, 1, std::string_view("\xBA\x00\xFF\xB3", 4), 0x07);
  p.put(3, 1, "\xC8\xC4\xDA\xBC", 0x07);
  const std::string out = r.present(p.cleared(0x07));
  EXPECT_NE(out.find("+--+"), std::string::npos);
  EXPECT_NE(out.find("|  |"), std::string::npos);
  EXPECT_NE(out.find("+-++"), std::string::npos);
  for (char c : out) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
}

TEST(TerminalRenderer, SixteenColours) {
  struct Case {
    std::uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x1E, "93;44"}, {0x4F, "97;41"}, {0x03, "36;40"}, {0x06, "33;40"}, {0x0C, "91;40"},
      {0x0D, "95;40"}, {0x71, "34;47"}, {0x58, "90;45"}, {0x22, "32;42"}, {0x8C, "91;40"},
  };
  for (const Case& c : cases) {
    TerminalRenderer r(TerminalCaps{true, false}, 1, 1);
    Picture p(1, 1, Cell{'X', c.attr});
    EXPECT_EQ(visible(r.present(p.cleared(0x07))), std::string("^[[H^[[0;") + c.sgr + "mX^[[?25l")
        << int(c.attr);
  }
}

TEST(TerminalRenderer, TrueColourTerminalGetsThePaletteOnceThenShortCodes) {
  TerminalRenderer r(TerminalCaps{true, true}, 1, 2);
  Picture p(1, 2, Cell{'X', 0x1E});
  p.at(1, 2) = Cell{'Y', 0x16};
  const std::string first = visible(r.present(p.cleared(0x07)));
  EXPECT_EQ(first.substr(0, 56), "^[]4;0;rgb:00/00/00;1;rgb:aa/00/00;2;rgb:00/aa/00;3;rgb:");
  EXPECT_NE(first.find(";11;rgb:ff/ff/55;12;rgb:55/55/ff;"), std::string::npos);  // yellow, light blue
  EXPECT_EQ(first.substr(first.rfind('\a')), "\a^[[H^[[0;93;44mX^[[33mY^[[?25l");
  // All 16 colours, in sequences short enough for a terminal that drops an
  // OSC of more than 16 parameters (alacritty 0.11).
  int colours = 0;
  for (std::size_t at = 0; (at = first.find("^[]4;", at)) != std::string::npos; ++at) {
    const std::string set = first.substr(at, first.find('\a', at) - at);
    const auto separators = std::count(set.begin(), set.end(), ';');
    EXPECT_LE(separators, 15) << set;
    colours += static_cast<int>(separators / 2);
  }
  EXPECT_EQ(colours, 16);
  p.at(1, 1) = Cell{'Z', 0x1E};
  EXPECT_EQ(visible(r.present(p.plain())), "^[[H^[[93mZ");
  // The terminal's own colours come back with the session's leave sequence, not here.
  EXPECT_EQ(r.finish(p.plain()).find("\x1b]"), std::string::npos);
}

TEST(TerminalRenderer, BlinkingCells) {
  struct Case {
    std::uint8_t ch, attr;
    bool blinks;
  } cases[] = {
      {'X', 0x8C, true}, {' ', 0x8C, false}, {0, 0x8C, false}, {255, 0x8C, false}, {'X', 0x0C, false},
  };
  for (const Case& c : cases) {
    TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
    Picture p(25, 80);
    p.at(3, 4) = Cell{c.ch, c.attr};
    r.present(p.cleared(0x07));
    EXPECT_EQ(r.blinking(), c.blinks) << int(c.ch);
  }

  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  p.put(3, 4, "ID", 0x8C);
  r.present(p.cleared(0x07));
  EXPECT_EQ(visible(r.toggle_blink()), "^[[3;4H  ");  // blank in the black background
  EXPECT_FALSE(r.blink_phase_on());
  EXPECT_EQ(visible(r.toggle_blink()), "^[[3;4HID");
  r.toggle_blink();
  // The blinking text goes: nothing blinks any more, and the next one starts visible.
  p.put(3, 4, "  ", 0x07);
  r.present(p.plain());
  EXPECT_FALSE(r.blinking());
  EXPECT_TRUE(r.blink_phase_on());
  // The final picture shows blinking text steady.
  p.put(3, 4, "ID", 0x8C);
  r.present(p.plain());
  r.toggle_blink();
  EXPECT_NE(visible(r.finish(p.plain())).find("ID"), std::string::npos);
}

TEST(TerminalRenderer, Cursor) {
  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  r.present(p.cleared(0x07));
  p.image.cursor = CursorShape::Line;
  p.image.cursor_row = 4;
  p.image.cursor_col = 81;  // past the edge shows on the last column
  EXPECT_EQ(visible(r.present(p.plain())), "^[[4 q^[[4;80H^[[?25h");
  p.put(4, 1, "a", 0x0F);
  p.image.cursor_col = 2;
  EXPECT_EQ(visible(r.present(p.plain())), "^[[?25l\r^[[97ma^[[?25h");  // hidden while drawing
  p.image.cursor = CursorShape::HalfBlock;
  EXPECT_EQ(visible(r.present(p.plain())), "^[[2 q");
  p.image.cursor = CursorShape::Hidden;
  EXPECT_EQ(visible(r.present(p.plain())), "^[[?25l");
  EXPECT_EQ(r.present(p.plain()), "");
  p.image.cursor_row = 3;
  p.image.cursor_col = 7;
  EXPECT_EQ(visible(r.finish(p.plain())), "^[[0m^[[3;7H");  // shown again by the session
}

// A final picture with nothing to see is erased in the terminal's own
// colours; one with anything to see stays as drawn.
TEST(TerminalRenderer, FinalPictureOfBlanksOnBlackGivesTheTerminalItsColours) {
  constexpr std::string_view ERASED = "^[[0m^[[H^[[J";
  struct Case {
    const char* what;
    std::uint8_t fill, window;
    const char* text;  // put at 10,24 in yellow on black
    bool cleared_first;
    bool erased;
  } cases[] = {
      {"blanks on black", 0x07, 0x07, "", true, true},
      {"blanks in another pen on black", 0x0E, 0x07, "", true, true},
      {"blanks on blue", 0x17, 0x17, "", true, false},
      {"the window around in blue", 0x07, 0x17, "", true, false},
      {"text left", 0x07, 0x07, "THANKS", true, false},
      {"shell output never drawn over", 0x07, 0x07, "", false, false},
  };
  for (const Case& c : cases) {
    TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
    Picture p(25, 80);
    if (c.cleared_first) r.present(p.cleared(0x07));
    p.fill(c.fill);
    p.put(10, 24, c.text, 0x0E);
    p.image.window_attr = c.window;
    p.image.cursor_row = 3;
    p.image.cursor_col = 7;
    const std::string out = visible(r.finish(p.plain()));
    if (c.erased) {
      EXPECT_EQ(out, std::string(ERASED) + "^[[3;7H") << c.what;
    } else {
      EXPECT_EQ(out.find(ERASED), std::string::npos) << c.what;
      EXPECT_TRUE(out.ends_with("^[[3;7H")) << c.what << ": " << out;
      if (*c.text != 0) {
        EXPECT_NE(out.find(c.text), std::string::npos) << c.what;
      }
    }
  }
}

// The renderer trusts the image's spans: what lies outside them is not
// looked at, even where it differs.
TEST(TerminalRenderer, OnlyTheMarkedCellsAreLookedAt) {
  TerminalRenderer r(TerminalCaps{true, false}, 25, 80);
  Picture p(25, 80);
  p.fill(0x4F);
  r.present(p.cleared(0x4F));
  p.put(8, 24, "567", 0x4F);
  p.put(19, 50, "X", 0x4F);
  ColumnSpan spans[26] = {};
  spans[8] = {26, 26};
  p.image.dirty_rows = 1u << 8;
  p.image.dirty_spans = spans;
  EXPECT_EQ(visible(r.present(p.plain())), "^[[8;26H^[[97m7");
}

// Spans give the same bytes as looking at whole rows, blinking included,
// through a long run of random changes: in a window that shows the whole
// picture and in one that shows only part of it.
TEST(TerminalRenderer, SpansSendWhatWholeRowsSend) {
  for (const auto& [window_rows, window_cols] : {std::pair{25, 80}, std::pair{20, 60}}) {
    SCOPED_TRACE(testing::Message() << "window " << window_rows << "x" << window_cols);
    std::mt19937 random(20261221);
    TerminalRenderer by_span(TerminalCaps{true, true}, window_rows, window_cols),
        by_row(TerminalCaps{true, true}, window_rows, window_cols);
    Picture p(25, 80);
    p.put(3, 3, "shell", 0x07);
    ASSERT_EQ(by_span.present(p.plain()), by_row.present(p.plain()));
    const std::uint8_t attrs[] = {0x4F, 0x1E, 0x8C, 0x07, 0x0F};
    for (int step = 0; step < 3000; ++step) {
      ColumnSpan spans[26] = {};
      std::uint32_t rows = 0;
      const int changes = static_cast<int>(random() % 6);
      for (int k = 0; k < changes; ++k) {
        const int row = 1 + static_cast<int>(random() % 25), col = 1 + static_cast<int>(random() % 80);
        const Cell cell{static_cast<std::uint8_t>(random() % 4 == 0 ? ' ' : 'A' + random() % 3),
                        attrs[random() % 5]};
        if (p.at(row, col) == cell) continue;
        p.at(row, col) = cell;
        ColumnSpan& s = spans[row];
        if (!(rows & (1u << row))) s = {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(col)};
        s.first = std::min<std::uint8_t>(s.first, static_cast<std::uint8_t>(col));
        s.last = std::max<std::uint8_t>(s.last, static_cast<std::uint8_t>(col));
        rows |= 1u << row;
      }
      p.image.cursor = step % 7 == 0 ? CursorShape::Line : CursorShape::Hidden;
      p.image.cursor_row = 1 + step % 25;
      p.image.dirty_rows = rows;
      p.image.dirty_spans = spans;
      const std::string sent = by_span.present(p.plain());
      p.image.dirty_rows = ScreenImage::ALL_ROWS;
      p.image.dirty_spans = nullptr;
      ASSERT_EQ(visible(sent), visible(by_row.present(p.plain()))) << "step " << step;
      ASSERT_EQ(by_span.blinking(), by_row.blinking()) << "step " << step;
      if (step % 5 == 0) {
        ASSERT_EQ(by_span.toggle_blink(), by_row.toggle_blink()) << "step " << step;
      }
    }
  }
}

constexpr std::uint32_t PALETTE_RGB[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                           0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                           0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// libvterm as the terminal: what it shows after the renderer's bytes.
class Vterm {
 public:
  Vterm(int rows, int cols) : vt_(vterm_new(rows, cols), vterm_free) {
    vterm_set_utf8(vt_.get(), 1);
    screen_ = vterm_obtain_screen(vt_.get());
    vterm_screen_reset(screen_, 1);
    // libvterm ignores the palette setting the renderer sends; give it the
    // palette a terminal that takes the setting then has.
    constexpr int PC_OF_ANSI[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    VTermState* state = vterm_obtain_state(vt_.get());
    for (int ansi = 0; ansi < 16; ++ansi) {
      const std::uint32_t rgb = PALETTE_RGB[PC_OF_ANSI[ansi & 7] | (ansi & 8)];
      VTermColor colour;
      vterm_color_rgb(&colour, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF);
      vterm_state_set_palette_color(state, ansi, &colour);
    }
  }
  void write(const std::string& bytes) { vterm_input_write(vt_.get(), bytes.data(), bytes.size()); }
  char32_t ch(int row, int col) { return cell(row, col).chars[0]; }
  std::uint32_t fg(int row, int col) { return rgb(cell(row, col).fg); }
  std::uint32_t bg(int row, int col) { return rgb(cell(row, col).bg); }

 private:
  VTermScreenCell cell(int row, int col) {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, col - 1}, &c);
    return c;
  }
  std::uint32_t rgb(VTermColor colour) {
    vterm_screen_convert_color_to_rgb(screen_, &colour);
    return std::uint32_t{colour.rgb.red} << 16 | std::uint32_t{colour.rgb.green} << 8 | colour.rgb.blue;
  }
  std::unique_ptr<VTerm, void (*)(VTerm*)> vt_;
  VTermScreen* screen_;
};

const auto& RGB = PALETTE_RGB;

TEST(TerminalRenderer, EveryByteAndColourOnATerminal) {
  TerminalRenderer r(TerminalCaps{true, true}, 25, 80);
  Vterm term(25, 80);
  Picture p(25, 80);
  p.fill(0x07);
  for (int b = 0; b < 256; ++b)
    p.at(1 + b / 64, 1 + b % 64) = Cell{static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b & 0x7F)};
  term.write(r.present(p.cleared(0x07)));
  // A later change lands in the same place.
  p.put(10, 79, "\xCD\xBC", 0x1E);
  term.write(r.present(p.plain()));
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) {
      const Cell& c = p.at(row, col);
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      const char32_t want = cp437::to_unicode(c.ch);
      EXPECT_EQ(term.ch(row, col) == 0 ? U' ' : term.ch(row, col), want);
      EXPECT_EQ(term.bg(row, col), RGB[(c.attr >> 4) & 7]);
      if (want != U' ') {
        EXPECT_EQ(term.fg(row, col), RGB[c.attr & 15]);
      }
    }
}

TEST(TerminalRenderer, LargerWindowScrollAndResize) {
  // A 30 x 100 window, then one of 24 rows: the picture stands at the top left.
  TerminalRenderer r(TerminalCaps{true, true}, 30, 100);
  Vterm term(30, 100);
  Picture p(25, 80);
  p.fill(0x4F);
  for (int row = 1; row <= 25; ++row) p.put(row, 1, std::to_string(row), 0x4E);
  term.write(r.present(p.cleared(0x4F)));
  // Rows 1 to 24 scroll up twice; row 25 stays.
  std::copy(p.cells.begin() + 2 * 80, p.cells.begin() + 24 * 80, p.cells.begin());
  std::fill(p.cells.begin() + 22 * 80, p.cells.begin() + 24 * 80, Cell{' ', 0x1F});
  p.image.scrolled = 2;
  p.image.cleared = false;
  const std::string scrolled = r.present(p.image);
  EXPECT_EQ(visible(scrolled.substr(0, 17)), "^[[1;24r^[[24H\n\n^[[r");
  EXPECT_LT(scrolled.size(), 300u);  // only the two new rows are drawn
  term.write(scrolled);
  const auto check = [&](int rows, int cols) {
    for (int row = 1; row <= rows; ++row)
      for (int col = 1; col <= cols; ++col) {
        SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
        if (row <= 25 && col <= 80) {
          const Cell& c = p.at(row, col);
          EXPECT_EQ(term.ch(row, col) == 0 ? U' ' : term.ch(row, col), cp437::to_unicode(c.ch));
          EXPECT_EQ(term.bg(row, col), RGB[(c.attr >> 4) & 7]);
        } else {
          EXPECT_EQ(term.bg(row, col), RGB[4]);  // the window beside and below, as cleared
        }
      }
  };
  check(30, 100);

  r.set_window(24, 90);
  Vterm small(24, 90);
  small.write(r.redraw());
  EXPECT_EQ(small.ch(1, 1), U'3');
  EXPECT_EQ(small.bg(24, 85), RGB[4]);
  EXPECT_EQ(small.bg(24, 1), RGB[1]);
}

}  // namespace
}  // namespace idm::host
