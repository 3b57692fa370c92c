// SPDX-License-Identifier: GPL-3.0-or-later
// The main screen, cell by cell, on the simulated host.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "tests/support/cell_grid.h"
#include "timer/timer_program.h"

namespace idm::timer {
namespace {

using host::Cell;

// The expected picture, put together from the layout table.
struct Picture : test::CellGrid {
  // Every cell starts as a blank in 0x0F, bright white on black, which matches the set_color(15,
  // 0) that the tests run before the screen is drawn.
  Picture() : CellGrid(25, 80, Cell{' ', 0x0F}) {}
  // Draws a double-line frame in code page 437 and blanks its inside, so text has to be put after
  // the box. The divider is an absolute screen column, not an offset from the left edge; 0 means
  // none, as columns count from 1. A box at column 10 of width 60 ends at column 10 + 60 - 1 = 69.
  void box(int top, int left, int width, int height, std::uint8_t attr, int divider = 0) {
    for (int r = top; r < top + height; ++r)
      for (int c = left; c < left + width; ++c) {
        const bool first = r == top, last = r == top + height - 1;
        std::uint8_t ch = ' ';
        if (c == left)
          ch = first ? 0xC9 : last ? 0xC8 : 0xBA;
        else if (c == left + width - 1)
          ch = first ? 0xBB : last ? 0xBC : 0xBA;
        else if (c == divider)
          ch = first ? 0xD1 : last ? 0xCF : 0xB3;
        else if (first || last)
          ch = 0xCD;
        at(r, c) = Cell{ch, attr};
      }
  }
};

// The picture for three empty answers; tests put their own answers on top of it. An attribute
// holds the background in its high digit and the foreground in its low one: 0x1E is colour 14 on
// 1.
Picture empty_picture() {
  Picture p;
  p.box(10, 20, 41, 7, 0x1E);
  p.put(12, 22, text::TITLE, 0x1F);
  p.put(13, 22, text::CREDIT_AUTHOR, 0x1F);
  p.put(14, 22, text::CREDIT_NOTICE, 0x1F);
  p.box(18, 10, 60, 3, 0x4E, 39);
  p.put(22, 24, text::EXIT_KEY, 0x03);
  p.put(4, 10, text::OTHER_CALL, 0x0C);
  p.put(4, 51, text::NAME, 0x0D);
  return p;
}

// The members are built in this order because the console takes the host and the program takes the
// console.
struct MainScreenTest : ::testing::Test {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  // Draws the main screen once, as the first cycle does after station entry.
  void draw(std::string my_call, std::string other_call, std::string other_name) {
    program.my_call = std::move(my_call);
    program.other_call = std::move(other_call);
    program.other_name = std::move(other_name);
    // Drawing happens inside run(), and end_program() ends that run once the one screen is
    // complete.
    console.run([&] {
      console.screen.set_color(15, 0);
      program.main_screen();
      console.frame.end_program();
    });
  }
  const Cell& cell(int r, int c) { return host.sim_display().cell(r, c); }
};

TEST_F(MainScreenTest, EmptyStationStringsCellByCell) {
  draw("", "", "");
  Picture expected = empty_picture();
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(cell(r, c), expected.at(r, c)) << "row " << r << " column " << c;
  // Colour 13 is that of the name, the last text written; its line end leaves the cursor at the
  // start of row 5.
  EXPECT_EQ(console.screen.foreground(), 13);
  EXPECT_EQ(console.screen.background(), 0);
  EXPECT_EQ(console.screen.cursor_row(), 5);
  EXPECT_EQ(console.screen.cursor_col(), 1);
}

// From column 22, 37 characters end at column 58, which leaves one blank before the frame at
// column 60.
TEST_F(MainScreenTest, CreditLinesAre37Characters) {
  EXPECT_EQ(text::CREDIT_AUTHOR.size(), 37u);
  EXPECT_EQ(text::CREDIT_NOTICE.size(), 37u);
  EXPECT_EQ(text::TITLE.size(), 37u);
}

TEST_F(MainScreenTest, ShortAnswersStandInTheirPlaces) {
  draw("W1AW", "AB1CD/P", "JOSE");
  Picture expected = empty_picture();
  expected.put(11, 38, "W1AW", 0x1C);
  expected.put(4, 33, "AB1CD/P", 0x0C);
  expected.put(4, 60, "JOSE", 0x0D);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(cell(r, c), expected.at(r, c)) << r << "," << c;
}

// The call sign starts at column 38, so 80 - 38 + 1 = 43 characters are left on row 11.
TEST_F(MainScreenTest, LongCallSignsRunOverTheFrameOrStartOnTheNextRow) {
  struct Case {
    std::size_t my_len;
    int row;
    int first_col;
    int last_col;
  };
  // 22 fits in the box; 30 covers the right frame; 43 reaches column 80;
  // 44 does not fit in the rest of row 11 and starts at row 12, column 1.
  const Case cases[] = {{22, 11, 38, 59}, {30, 11, 38, 67}, {43, 11, 38, 80}, {44, 12, 1, 21}};
  for (const auto& c : cases) {
    // Each length gets a new host, so no cell of a longer call sign is left over from another
    // case.
    host::SimHost h;
    console::Console con(h);
    TimerProgram p(con);
    p.my_call = std::string(c.my_len, 'K');
    con.run([&] {
      con.screen.set_color(15, 0);
      p.main_screen();
      con.frame.end_program();
    });
    const auto& d = h.sim_display();
    EXPECT_EQ(d.cell(c.row, c.first_col), (Cell{'K', 0x1C})) << c.my_len;
    // On row 12 the title, written later, covers columns 22 to 58.
    EXPECT_EQ(d.cell(c.row, c.last_col), (Cell{'K', 0x1C})) << c.my_len;
    if (c.my_len == 22) {
      EXPECT_EQ(d.cell(11, 60).ch, 0xBA);
    }
    if (c.my_len == 44) {
      EXPECT_EQ(d.cell(11, 38), (Cell{' ', 0x1E}));
      EXPECT_EQ(d.cell(12, 22).ch, 'A');  // the title covers the call sign
      EXPECT_EQ(d.cell(12, 21), (Cell{'K', 0x1C}));
    }
  }
}

// Thirty characters from column 33 reach column 62, past the label that starts at column 51.
TEST_F(MainScreenTest, LongOtherCallIsCoveredByTheNameLabel) {
  draw("", std::string(30, 'C'), "");
  EXPECT_EQ(cell(4, 50), (Cell{'C', 0x0C}));
  EXPECT_EQ(cell(4, 51), (Cell{'N', 0x0D}));
  EXPECT_EQ(cell(4, 62), (Cell{'C', 0x0C}));  // beyond the name, still visible
}

// Row 4 has room for 80 - 33 + 1 = 48 characters; a longer text moves down whole and is not split.
TEST_F(MainScreenTest, OtherCallOver48StartsOnRow5) {
  draw("", std::string(49, 'C'), "");
  EXPECT_EQ(cell(4, 33), (Cell{' ', 0x0F}));
  EXPECT_EQ(cell(5, 1), (Cell{'C', 0x0C}));
  EXPECT_EQ(cell(5, 49), (Cell{'C', 0x0C}));
}

// From column 60 there is room for 21 characters. The 22nd moves the whole name to row 5, so its
// line end puts the cursor on row 6.
TEST_F(MainScreenTest, NameOver21StartsOnRow5) {
  draw("", "", std::string(22, 'N'));
  EXPECT_EQ(cell(4, 60), (Cell{' ', 0x0F}));
  EXPECT_EQ(cell(5, 1), (Cell{'N', 0x0D}));
  EXPECT_EQ(cell(5, 22), (Cell{'N', 0x0D}));
  EXPECT_EQ(console.screen.cursor_row(), 6);
}

}  // namespace
}  // namespace idm::timer
