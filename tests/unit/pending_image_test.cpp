// SPDX-License-Identifier: GPL-3.0-or-later
// Presents collected and drawn at the wait send the very bytes that drawing
// each present at once sends.
#include "host/terminal/pending_image.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "host/terminal/renderer.h"

namespace idm::host {
namespace {

// A screen changed the way the text screen changes its cells: runs of text,
// clears, scrolls, a cursor; each present names the spans it changed.
struct Screen {
  static constexpr int ROWS = 25, COLS = 80;
  std::vector<Cell> cells = std::vector<Cell>(ROWS * COLS, Cell{' ', 0x07});
  std::array<ColumnSpan, 32> spans{};
  ScreenImage image{ROWS, COLS, cells.data()};

  Screen() {
    image.dirty_spans = spans.data();
    image.dirty_rows = 0;
  }
  void write(int row, int col, std::string_view text, std::uint8_t attr) {
    for (char ch : text) {
      if (col > COLS) break;
      cells[static_cast<std::size_t>((row - 1) * COLS + col - 1)] = Cell{static_cast<std::uint8_t>(ch), attr};
      mark(row, col++);
    }
  }
  void mark(int row, int col) {
    ColumnSpan& span = spans[static_cast<std::size_t>(row)];
    if (!(image.dirty_rows & (1u << row)))
      span = {static_cast<std::uint8_t>(col), static_cast<std::uint8_t>(col)};
    span.first = std::min<std::uint8_t>(span.first, static_cast<std::uint8_t>(col));
    span.last = std::max<std::uint8_t>(span.last, static_cast<std::uint8_t>(col));
    image.dirty_rows |= 1u << row;
  }
  void presented() {
    image.dirty_rows = 0;
    image.cleared = false;
    image.scrolled = 0;
  }
};

// Draws each present at once, or collects them as the terminal display
// does, drawing where they do not join, before other output and at waits.
struct Drawing {
  TerminalRenderer renderer{TerminalCaps{true, true}};
  std::string out;
};

void draw_pending(Drawing& d, PendingImage& pending) {
  if (pending.empty()) return;
  d.renderer.present(pending.image(), d.out);
  pending.clear();
}

TEST(PendingImage, DrawnTogetherSendsTheBytesOfEachPresentDrawnAtOnce) {
  // The countdown's own passes, then a long run of random ones.
  std::mt19937 random(20261221);
  const std::array<std::uint8_t, 6> attrs = {0x07, 0x1F, 0x4E, 0x1E, 0x9C, 0x0F};
  for (int run = 0; run < 40; ++run) {
    Screen screen;
    Drawing each, together;
    PendingImage pending;
    screen.image.cleared = true;
    for (int step = 0; step < 300; ++step) {
      const int what = static_cast<int>(random() % 20);
      if (what == 0) {
        for (int r = 1; r <= Screen::ROWS; ++r) screen.write(r, 1, std::string(Screen::COLS, ' '), attrs[0]);
        screen.image.cleared = true;
        screen.image.window_attr = attrs[random() % 3];
      } else if (what == 1) {
        screen.image.scrolled += 1;
      } else if (what == 2) {
        screen.image.cursor = static_cast<CursorShape>(random() % 3);
        screen.image.cursor_row = 1 + static_cast<int>(random() % 25);
        screen.image.cursor_col = 1 + static_cast<int>(random() % 81);
      } else if (what == 3) {
        // A wait: what was collected goes out.
        draw_pending(together, pending);
        continue;
      } else if (what == 4) {
        // Other output (a bell, a title) comes after everything presented.
        draw_pending(together, pending);
        each.out += '\a';
        together.out += '\a';
        continue;
      } else {
        const int row = 1 + static_cast<int>(random() % 25), col = 1 + static_cast<int>(random() % 80);
        const std::string text(1 + random() % 12,
                               static_cast<char>(random() % 4 == 0 ? ' ' : 'A' + random() % 3));
        screen.write(row, col, text, attrs[random() % attrs.size()]);
      }
      each.renderer.present(screen.image, each.out);
      if (together.renderer.blinking() || !pending.joins(screen.image)) draw_pending(together, pending);
      pending.add(screen.image);
      screen.presented();
    }
    draw_pending(together, pending);
    ASSERT_EQ(together.out, each.out) << "run " << run;
  }
}

TEST(PendingImage, JoinsOnlyChangesThatComeLaterOnTheScreen) {
  struct Case {
    const char* what;
    int row2, col2;
    bool joins;
  };
  const Case cases[] = {
      {"a later row", 8, 1, true},
      {"the same row, further right", 7, 52, true},
      {"the same row, overlapping", 7, 51, false},
      {"an earlier row", 6, 70, false},
  };
  for (const Case& c : cases) {
    Screen screen;
    PendingImage pending;
    screen.write(7, 28, std::string(24, 'M'), 0x1E);
    pending.add(screen.image);
    screen.presented();
    screen.write(c.row2, c.col2, "S", 0x1F);
    EXPECT_EQ(pending.joins(screen.image), c.joins) << c.what;
  }
}

}  // namespace
}  // namespace idm::host
