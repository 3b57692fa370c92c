// SPDX-License-Identifier: GPL-3.0-or-later
// The text screen's rules: colours, cursor, the character path and its line ends.
#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "host/sim/sim_host.h"

namespace idm::console {
namespace {

// Runs `body` on a started console and returns it for inspection.
struct ScreenTest : ::testing::Test {
  // Members are built in declaration order: the console needs a finished host, and the reference
  // needs a finished console, so these three lines can't be reordered.
  host::SimHost host;
  Console console{host};
  TextScreen& screen = console.screen;
  void run(const std::function<void()>& body) {
    console.run([&] {
      body();
      // Ends the program from inside the run once the body returns. An error raised in the body
      // ends it earlier, and its code can then be read from console.frame.
      console.frame.end_program();
    });
  }
  void run_started(const std::function<void()>& body) {
    // Started screen without going through the end: for cursor inspection.
    console.frame.set_services({});
    screen.start();
    body();
  }
};

TEST_F(ScreenTest, ClearPaintsAllCellsInTheCurrentAttribute) {
  run_started([&] {
    // The background goes above the low four bits that hold the foreground: 4 * 16 + 15 = 0x4F,
    // the attribute expected in each cell below.
    screen.set_color(15, 4);
    screen.clear_screen();
  });
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) ASSERT_EQ(screen.cell(r, c), (Cell{' ', 0x4F})) << r << "," << c;
  EXPECT_EQ(screen.cursor_row(), 1);
  EXPECT_EQ(screen.cursor_col(), 1);
}

TEST_F(ScreenTest, ColourAttributes) {
  struct Case {
    std::optional<int> fg, bg;
    std::uint8_t attr;
  };
  // A foreground of 16 or more sets bit 7 and keeps its low four bits, so 28 on 0 gives 0x80 +
  // 0x0C = 0x8C. A background counts modulo 8, so 7 on 8 gives 0x07. The cases run in order on one
  // screen, and the last two depend on that: the omitted foreground is the 3 of the case before
  // (0x43), the omitted background its 4 (0x4F).
  const Case cases[] = {{28, 0, 0x8C}, {7, 8, 0x07}, {31, 15, 0xFF},          {14, 1, 0x1E},
                        {12, 1, 0x1C}, {3, 0, 0x03}, {std::nullopt, 4, 0x43}, {15, std::nullopt, 0x4F}};
  run_started([&] {
    screen.set_color(14, 0);
    for (const auto& c : cases) {
      screen.set_color(c.fg, c.bg);
      EXPECT_EQ(screen.attribute(), c.attr);
    }
  });
}

TEST_F(ScreenTest, ArgumentErrorsRaiseIllegalFunctionCallAndChangeNothing) {
  struct Case {
    std::function<void(TextScreen&)> call;
  };
  // Mostly values one step outside the accepted ranges: foreground 0 to 31, background 0 to 15,
  // row 1 to 25, column 1 to 80. One argument may be omitted, but omitting both is an error too.
  const std::vector<std::function<void(TextScreen&)>> calls = {
      [](TextScreen& s) { s.set_color(32, 0); },   [](TextScreen& s) { s.set_color(0, 16); },
      [](TextScreen& s) { s.set_color(-1, 0); },   [](TextScreen& s) { s.set_color({}, {}); },
      [](TextScreen& s) { s.move_cursor(26, 1); }, [](TextScreen& s) { s.move_cursor(0, 1); },
      [](TextScreen& s) { s.move_cursor(1, 0); },  [](TextScreen& s) { s.move_cursor(1, 81); },
      [](TextScreen& s) { s.move_cursor({}, {}); }};
  for (const auto& call : calls) {
    host::SimHost h;
    // With the output redirected, the error report doesn't wait for a key, so the run ends by
    // itself and leaves the cursor where the body put it.
    h.sim_stdio().output_console = false;
    Console c(h);
    c.run([&] {
      // Known values that the refused call must leave alone: attribute 1 * 16 + 14 = 0x1E, and
      // cursor 5,6.
      c.screen.set_color(14, 1);
      c.screen.move_cursor(5, 6);
      call(c.screen);
    });
    EXPECT_EQ(c.frame.error_code(), error::ILLEGAL_FUNCTION_CALL);
    EXPECT_EQ(c.screen.attribute(), 0x1E);
    EXPECT_EQ(c.screen.cursor_row(), 5);
    EXPECT_EQ(c.screen.cursor_col(), 6);
  }
}

TEST_F(ScreenTest, CursorMovesAcceptTheCornersAndKeepOmittedValues) {
  run_started([&] {
    screen.move_cursor(25, 80);
    EXPECT_EQ(screen.cursor_row(), 25);
    // Each omitted argument keeps its value from the call before: 25,80 becomes 3,80 here and 3,7
    // after the next move.
    screen.move_cursor(3, {});
    EXPECT_EQ(screen.cursor_col(), 80);
    screen.move_cursor({}, 7);
    EXPECT_EQ(screen.cursor_row(), 3);
  });
}

// Positions after writes: a table of (start, what is written, end position).
TEST_F(ScreenTest, WritesAndLineEnds) {
  struct Case {
    const char* name;
    int row, col;
    std::function<void(TextScreen&)> write;
    int end_row, end_col;
  };
  const std::string t80(80, 'a'), t100(100, 'b'), t60(60, 'c');
  // Column 81 means the row is full and the wrap is still pending. The next character or line end
  // resolves it, so a line end after 80 characters moves down one row, not two. A text too long
  // for the rest of its row starts on the next row as a whole, while 100 characters from column 1
  // split into 80 and 20 and end at 2,21.
  const Case cases[] = {
      {"80 chars leave column 81", 1, 1, [&](TextScreen& s) { s.write_text(t80); }, 1, 81},
      {"then X goes to the next row", 1, 1,
       [&](TextScreen& s) {
         s.write_text(t80);
         s.write_text("X");
       },
       2, 2},
      {"then an empty line moves one row", 1, 1,
       [&](TextScreen& s) {
         s.write_text(t80);
         s.write_line("");
       },
       2, 1},
      {"60 chars at 18,10", 18, 10, [&](TextScreen& s) { s.write_line(t60); }, 19, 1},
      {"100 chars wrap", 1, 1, [&](TextScreen& s) { s.write_text(t100); }, 2, 21},
      {"name of 21 fits", 4, 51,
       [](TextScreen& s) {
         // The nine characters take columns 51 to 59, which leaves 60 to 80, exactly 21 cells, for
         // the name.
         s.write_text("Name is: ");
         s.write_line(std::string(21, 'n'));
       },
       5, 1},
      {"name of 22 moves down", 4, 51,
       [](TextScreen& s) {
         s.write_text("Name is: ");
         // One character more than the row has left, so the name goes to row 5, and its line end
         // then leads to row 6.
         s.write_line(std::string(22, 'n'));
       },
       6, 1},
  };
  for (const auto& c : cases) {
    host::SimHost h;
    Console con(h);
    con.screen.start();
    con.screen.move_cursor(c.row, c.col);
    c.write(con.screen);
    EXPECT_EQ(con.screen.cursor_row(), c.end_row) << c.name;
    EXPECT_EQ(con.screen.cursor_col(), c.end_col) << c.name;
  }
}

// A present names the cells that changed since the last one: per row the
// columns from the first to the last changed cell. Writing what a cell
// already holds changes nothing and presents nothing.
TEST_F(ScreenTest, PresentsMarkOnlyTheChangedCells) {
  struct Case {
    const char* name;
    std::function<void(TextScreen&)> write;
    const char* marks;  // "row:first-last" per marked row, or "none"
  };
  // Each case starts from "568 SECONDS" in columns 24 to 34 of row 8. In "two digits apart" only
  // columns 24 and 34 differ, yet the span covers everything between them. In "same text, then
  // more after it" the space in column 35 was already blank in the same attribute, so the span
  // starts at 36.
  const Case cases[] = {
      {"last digit",
       [](TextScreen& s) {
         s.move_cursor(8, 24);
         s.write_text("567 ");
       },
       "8:26-26"},
      {"same text",
       [](TextScreen& s) {
         s.move_cursor(8, 24);
         s.write_line("568 ");
       },
       "none"},
      {"same text in another colour",
       [](TextScreen& s) {
         // The attribute is part of a cell: 0x4E instead of 0x4F marks all three digits though the
         // characters stay the same.
         s.set_color(14, 4);
         s.move_cursor(8, 24);
         s.write_text("568");
       },
       "8:24-26"},
      {"two digits apart",
       [](TextScreen& s) {
         s.move_cursor(8, 24);
         s.write_text("468 SECONDZ");
       },
       "8:24-34"},
      {"same text, then more after it",
       [](TextScreen& s) {
         s.move_cursor(8, 24);
         s.write_text("568 SECONDS LEFT");
       },
       "8:36-39"},
      {"one cell changed in the middle of a long same text",
       [](TextScreen& s) {
         s.move_cursor(8, 24);
         s.write_text("568 SECOnDS");
       },
       "8:32-32"},
      {"a wrap onto the next row",
       [](TextScreen& s) {
         s.move_cursor(8, 78);
         // Character by character, because write_text would move the whole five-character text to
         // row 9 instead of splitting it after column 80. put_char doesn't present by itself, so
         // the single present below reports both rows together.
         for (char ch : std::string_view("568x9")) s.put_char(static_cast<std::uint8_t>(ch));
         s.present();
       },
       "8:78-80 9:1-2"},
  };
  for (const Case& c : cases) {
    host::SimHost h;
    Console con(h);
    con.screen.start();
    con.screen.set_color(15, 4);
    con.screen.clear_screen();
    con.screen.move_cursor(8, 24);
    con.screen.write_text("568 SECONDS");
    // Stays "none" only if no present happens at all, since the hook clears it first. A present
    // with no marked rows would leave an empty string and fail the comparison.
    std::string marks = "none";
    // Installed after the screen is prepared, so the clear and the first text aren't recorded.
    // Each present replaces the marks of the one before.
    h.sim_display().on_present = [&] {
      const host::ScreenImage& image = h.sim_display().last;
      marks.clear();
      // Rows count from 1 in the bit mask and in the spans alike: row 8 is bit 8 and
      // dirty_spans[8].
      for (int r = 1; r <= 25; ++r)
        if (image.dirty_rows & (1u << r))
          marks += (marks.empty() ? "" : " ") + std::to_string(r) + ":" +
                   std::to_string(image.dirty_spans[r].first) + "-" +
                   std::to_string(image.dirty_spans[r].last);
    };
    c.write(con.screen);
    EXPECT_EQ(marks, c.marks) << c.name;
  }
}

TEST_F(ScreenTest, LongNameStartsOnTheNextRow) {
  run_started([&] {
    screen.move_cursor(4, 51);
    screen.write_text("Name is: ");
    EXPECT_EQ(screen.cursor_col(), 60);
    screen.write_line(std::string(22, 'n'));
  });
  // No part of the name was drawn on row 4 before it moved: the cell where it would have begun is
  // still blank.
  EXPECT_EQ(screen.cell(4, 60).ch, ' ');
  EXPECT_EQ(screen.cell(5, 1).ch, 'n');
  EXPECT_EQ(screen.cell(5, 22).ch, 'n');
  EXPECT_EQ(screen.cell(5, 23).ch, ' ');
}

TEST_F(ScreenTest, LineEndOnRows24And25ScrollsRows1To24Only) {
  for (int row : {24, 25}) {
    host::SimHost h;
    Console con(h);
    TextScreen& s = con.screen;
    s.start();
    s.move_cursor(1, 1);
    s.write_text("first");
    s.move_cursor(2, 1);
    s.write_text("second");
    s.move_cursor(25, 1);
    s.write_text("bottom");
    // Set just before the line end, so that the row cleared by the scroll shows it was filled with
    // the current attribute, 0x4F.
    s.set_color(15, 4);
    s.move_cursor(row, 10);
    s.write_line("x");
    // "second" has moved up from row 2 and replaced "first".
    EXPECT_EQ(s.cell(1, 1).ch, 's') << row;
    EXPECT_EQ(s.cell(23, 10).ch, row == 24 ? 'x' : ' ') << row;  // row 24 moved up
    EXPECT_EQ(s.cell(24, 1), (Cell{' ', 0x4F})) << row;
    // Row 25 takes no part in the scroll, even when the line end happens on it; the cursor still
    // ends up on row 24.
    EXPECT_EQ(s.cell(25, 1).ch, 'b') << row;
    EXPECT_EQ(s.cursor_row(), 24);
    EXPECT_EQ(s.cursor_col(), 1);
    EXPECT_EQ(h.sim_display().scrolls, 1);
  }
}

TEST_F(ScreenTest, ClearActsOnTheScreenWhileTheOutputIsRedirected) {
  host.sim_stdio().output_console = false;
  run([&] {
    screen.move_cursor(5, 5);
    screen.clear_screen();
    EXPECT_EQ(screen.cursor_row(), 1);
  });
  EXPECT_EQ(host.sim_stdio().output, "");
}

TEST_F(ScreenTest, ControlCodes) {
  struct Case {
    std::uint8_t code;
    int row, col, end_row, end_col;
  };
  // Tab stops are eight columns apart (1 to 9, 9 to 17), and a tab at column 80 leaves the wrap
  // pending at 81. Codes 28 and 29 step right and left across row ends, 30 and 31 up and down.
  // They stop at 1,1, at 24,80 and at the edges of rows 1 to 24, and on row 25 codes 29 and 30
  // leave the cursor where it is.
  const Case cases[] = {
      {9, 3, 1, 3, 9},    {9, 3, 9, 3, 17}, {9, 3, 80, 3, 81},  {10, 3, 5, 4, 1},
      {13, 3, 5, 4, 1},   {11, 3, 5, 1, 1}, {28, 3, 80, 4, 1},  {28, 24, 80, 24, 80},
      {29, 3, 1, 2, 80},  {29, 1, 1, 1, 1}, {29, 25, 1, 25, 1}, {30, 1, 5, 1, 5},
      {30, 25, 5, 25, 5}, {30, 3, 5, 2, 5}, {31, 24, 5, 24, 5}, {31, 3, 5, 4, 5},
  };
  for (const auto& c : cases) {
    host::SimHost h;
    Console con(h);
    con.screen.start();
    con.screen.move_cursor(c.row, c.col);
    con.screen.put_char(c.code);
    EXPECT_EQ(con.screen.cursor_row(), c.end_row) << int(c.code) << " from " << c.row << "," << c.col;
    EXPECT_EQ(con.screen.cursor_col(), c.end_col) << int(c.code) << " from " << c.row << "," << c.col;
  }
}

TEST_F(ScreenTest, UnnamedControlCodesAreGlyphsAndBellRings) {
  run_started([&] {
    screen.move_cursor(2, 2);
    screen.write_text(std::string("\x01\x1b\x07", 3));
  });
  EXPECT_EQ(screen.cell(2, 2).ch, 0x01);
  EXPECT_EQ(screen.cell(2, 3).ch, 0x1B);
  // Two glyphs from column 2 end at column 4; the bell takes no cell.
  EXPECT_EQ(screen.cursor_col(), 4);
  EXPECT_EQ(host.sim_display().bells, 1);
}

TEST_F(ScreenTest, RedirectedOutputCountsItsOwnColumns) {
  host.sim_stdio().output_console = false;
  run([&] {
    screen.move_cursor(1, 70);
    // The screen cursor at column 70 would force a wrap here. The redirected output counts from
    // its own column 1, so no break appears.
    screen.write_text(std::string(75, 'a'));
    screen.write_text("bcdef");  // just fits: the output column is 76
    // The output row is full at 80 columns, so the line break is written before this character,
    // not after the one that filled the row.
    screen.write_text("h");
    screen.write_line("\tij");
  });
  EXPECT_EQ(host.sim_stdio().output, std::string(75, 'a') + "bcdef" + "\r\nh\tij\r\n");
  EXPECT_EQ(screen.cell(1, 70).ch, ' ');  // nothing drawn
}

TEST_F(ScreenTest, StartOnRow25ScrollsAtTheFirstOperation) {
  // The start position has to be in place before run_started, which starts the screen.
  host.sim_display().start_info.cursor_row = 25;
  host.sim_display().start_info.cursor_col = 7;
  run_started([&] {
    EXPECT_EQ(screen.cursor_row(), 24);
    screen.set_color(7, 0);
  });
  EXPECT_EQ(host.sim_display().scrolls, 1);
}

TEST_F(ScreenTest, LabelLineShowsKeyNumbersAndNarrowsCursorRows) {
  run_started([&] {
    screen.toggle_label_line();
    // Toggling only changes the screen's contents; nothing reaches the display until present().
    EXPECT_EQ(host.sim_display().presents, 0);
    screen.present();
  });
  const std::string row = host.sim_display().row_text(25);
  // Each label is eight columns wide, so key 2 begins at offset 8 and key 10 at 9 * 8 = 72.
  EXPECT_EQ(row.substr(0, 10), "1       2 ");
  EXPECT_EQ(row.substr(72, 3), "10 ");
}

TEST_F(ScreenTest, PrinterEchoGetsEveryByteWithLineFeedAfterReturn) {
  run([&] {
    screen.toggle_printer_echo();
    screen.write_line("AB");
  });
  EXPECT_EQ(host.sim_printer().printed, "AB\r\n");
}

TEST_F(ScreenTest, PrinterFailureIsADeviceErrorAfterTheScreenPart) {
  host.sim_printer().failure = error::DEVICE_UNAVAILABLE;
  // The output is still the console here, so the error report waits for a key. This press, one
  // simulated second in, lets the run finish.
  host.press_at(host::sim_seconds(1), host::KeyEvent{.make = 0x1E, .ch = 'a'});
  run([&] {
    screen.toggle_printer_echo();
    screen.write_text("Q");
  });
  EXPECT_EQ(console.frame.error_code(), error::DEVICE_UNAVAILABLE);
  // The character is drawn before the printer is tried, so it stays on the screen although the
  // call failed.
  EXPECT_EQ(screen.cell(1, 1).ch, 'Q');
}

}  // namespace
}  // namespace idm::console
