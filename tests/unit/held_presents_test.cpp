// SPDX-License-Identifier: GPL-3.0-or-later
// Presents the text screen holds back and the display draws together, at
// its waits and before other output, send the very bytes that drawing each
// present at once sends.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <utility>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "host/terminal/renderer.h"

namespace idm::console {
namespace {

// Draws each present at once, as a display that holds nothing does; or, as
// the terminal's display does, takes the held presents and has them drawn
// at a wait and before a bell (and not while the picture blinks).
struct RendererDisplay : host::Display {
  explicit RendererDisplay(bool holds) : holds(holds) {}
  bool holds;
  host::TerminalRenderer renderer{host::TerminalCaps{true, true}};
  std::string out;
  host::HeldPresents* held = nullptr;
  int drawings = 0;

  host::DisplayInfo info() override { return {}; }
  void present(const host::ScreenImage& image) override {
    ++drawings;
    renderer.present(image, out);
  }
  bool hold(host::HeldPresents& source) override {
    if (!holds || renderer.blinking()) return false;
    held = &source;
    return true;
  }
  void wait() {
    if (held != nullptr) std::exchange(held, nullptr)->draw_held();
  }
  void bell() override {
    wait();
    out += '\a';
  }
  void finish(const host::ScreenImage&) override {}
};

struct HostWithDisplay : host::SimHost {
  explicit HostWithDisplay(host::Display& display) : shown(display) {}
  host::Display& display() override { return shown; }
  host::Display& shown;
};

// A text screen, started, drawing on one of those displays.
struct Drawn {
  explicit Drawn(bool holds) : display(holds) {
    console.frame.set_services({});
    console.screen.start();
  }
  RendererDisplay display;
  HostWithDisplay host{display};
  Console console{host};
  TextScreen& screen = console.screen;
};

TEST(HeldPresents, DrawnTogetherSendTheBytesOfEachPresentDrawnAtOnce) {
  std::mt19937 random(20261221);
  const std::array<std::pair<int, int>, 6> colours = {{{7, 0}, {15, 1}, {14, 4}, {14, 1}, {28, 1}, {15, 0}}};
  for (int run = 0; run < 40; ++run) {
    Drawn each(false), together(true);
    const auto both = [&](const auto& step) {
      step(each.screen);
      step(together.screen);
    };
    for (int step = 0; step < 300; ++step) {
      const int what = static_cast<int>(random() % 20);
      if (what == 0) {
        both([](TextScreen& s) { s.clear_screen(); });
      } else if (what == 1) {
        // A line end on the bottom row scrolls.
        both([](TextScreen& s) {
          s.move_cursor(24, 1);
          s.write_line("");
        });
      } else if (what == 2) {
        const auto shape = static_cast<host::CursorShape>(random() % 3);
        both([&](TextScreen& s) {
          s.set_cursor_shape(shape);
          s.present();
        });
      } else if (what == 3) {
        together.display.wait();
      } else if (what == 4) {
        both([](TextScreen& s) { s.ring_bell(); });
      } else if (what == 5) {
        const auto [fg, bg] = colours[random() % colours.size()];
        both([&](TextScreen& s) { s.set_color(fg, bg); });
      } else {
        const int row = 1 + static_cast<int>(random() % 24), col = 1 + static_cast<int>(random() % 80);
        const std::string text(1 + random() % 12,
                               static_cast<char>(random() % 4 == 0 ? ' ' : 'A' + random() % 3));
        both([&](TextScreen& s) {
          s.move_cursor(row, col);
          s.write_text(text);
        });
      }
    }
    together.display.wait();
    ASSERT_EQ(together.display.out, each.display.out) << "run " << run;
  }
}

TEST(HeldPresents, APassIsDrawnOnceAndAnEarlierChangeDrawsTheHeldOnesFirst) {
  Drawn d(true);
  d.screen.set_color(15, 1);
  d.screen.clear_screen();
  d.display.wait();
  const int before = d.display.drawings;
  // The countdown's pass: three rows written, four presents.
  d.screen.move_cursor(7, 28);
  d.screen.write_line(" MINUTES UNTIL ID: 9.50 ");
  d.screen.move_cursor(8, 24);
  d.screen.write_text(" 569 ");
  d.screen.write_line("SECONDS LEFT UNTIL ID TIME ");
  d.screen.move_cursor(19, 50);
  d.screen.write_line("12:00:00");
  EXPECT_EQ(d.display.drawings, before);
  d.display.wait();
  EXPECT_EQ(d.display.drawings, before + 1);
  // A change above what is held has that drawn first, as it was presented.
  d.screen.move_cursor(19, 50);
  d.screen.write_line("12:00:01");
  EXPECT_EQ(d.display.drawings, before + 1);
  d.screen.move_cursor(8, 24);
  d.screen.write_text(" 568 ");
  EXPECT_EQ(d.display.drawings, before + 2);
  d.display.wait();
  EXPECT_EQ(d.display.drawings, before + 3);
}

}  // namespace
}  // namespace idm::console
