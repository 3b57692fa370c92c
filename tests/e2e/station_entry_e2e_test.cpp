// SPDX-License-Identifier: GPL-3.0-or-later
// Station entry as a person does it: the three questions typed with edits,
// then the first main screen checked cell by cell.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

// The picture the main screen should show, with the countdown fields of
// pass 1; the credit lines and the clock fields are filled in by the caller.
class Picture {
 public:
  Picture() {
    for (auto& row : cells_) row.fill(Look{});
  }

  void put(int row, int col, std::string_view utf8, int fg, int bg) {
    for (std::size_t i = 0; i < utf8.size();) {
      std::size_t n = 1;
      const auto b = static_cast<unsigned char>(utf8[i]);
      if (b >= 0xF0)
        n = 4;
      else if (b >= 0xE0)
        n = 3;
      else if (b >= 0xC0)
        n = 2;
      cells_[row - 1][col - 1] = {std::string(utf8.substr(i, n)), fg, bg};
      i += n;
      ++col;
    }
  }

  const Look& at(int row, int col) const { return cells_[row - 1][col - 1]; }

 private:
  std::array<std::array<Look, 80>, 25> cells_;
};

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

Picture main_screen(const std::string& my_call, const std::string& other_call, const std::string& name) {
  Picture p;
  p.put(10, 20, "╔" + repeat("═", 39) + "╗", 14, 1);
  for (int row = 11; row <= 15; ++row) p.put(row, 20, "║" + repeat(" ", 39) + "║", 14, 1);
  p.put(16, 20, "╚" + repeat("═", 39) + "╝", 14, 1);
  p.put(11, 38, my_call, 12, 1);
  p.put(12, 22, "Amateur Radio 10 Minute Timer Program", 15, 1);
  p.put(18, 10, "╔" + repeat("═", 28) + "╤" + repeat("═", 29) + "╗", 14, 4);
  p.put(19, 10, "║" + repeat(" ", 28) + "│" + repeat(" ", 29) + "║", 14, 4);
  p.put(20, 10, "╚" + repeat("═", 28) + "╧" + repeat("═", 29) + "╝", 14, 4);
  p.put(22, 24, "[F1] - Exit The IDMINDER PROGRAM", 3, 0);
  p.put(4, 10, "Other Station call is: " + other_call, 12, 0);
  p.put(4, 51, "Name is: " + name, 13, 0);
  p.put(7, 28, minutes_line(568), 14, 1);
  p.put(8, 24, seconds_line(568), 15, 4);
  return p;
}

// A credit line: 37 cells whose words stand centred between blanks.
void expect_centred_credit(const IdminderRun& run, int row) {
  const std::string line = run.text(row, 22, 37);
  SCOPED_TRACE(line);
  const auto first = line.find_first_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  const auto trailing = line.size() - 1 - line.find_last_not_of(' ');
  EXPECT_LE(first > trailing ? first - trailing : trailing - first, 1u);
}

class StationEntry : public ::testing::TestWithParam<bool> {};

TEST_P(StationEntry, EditedAnswersAppearUpperCasedOnTheMainScreen) {
  RunOptions options;
  options.kitty = GetParam();
  IdminderRun run(options);
  const KeySet& k = run.keys();
  PtyTerminal& t = run.term();

  // Typed with a slip: the x is taken out again with Left and Backspace.
  run.answer(0, k.text("ab1xcd/P") + k.left() + k.left() + k.left() + k.left() + k.backspace());
  ASSERT_TRUE(t.wait_for_text("Enter Your Call Sign: ab1cd/P", kWaitMs)) << t.screen_text();
  EXPECT_EQ(t.row_text(1).find("x"), std::string::npos);
  // The cursor waits on the c, where the x was, as a thin line: overwrite.
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return p.cursor().visible; }, kWaitMs));
  EXPECT_EQ(t.cursor().row, 1);
  EXPECT_EQ(t.cursor().col, 26);
  EXPECT_EQ(t.cursor().shape, CursorShape::Underline);
  // The screen was cleared to black, and the question and its echo stand in
  // bright white on black.
  for (int col = 1; col <= 80; ++col) {
    SCOPED_TRACE(col);
    const Cell c = t.cell(1, col);
    EXPECT_EQ(c.bg, 0);
    if (col <= 29 && run.text(1, col, 1) != " ") {
      EXPECT_EQ(c.fg, 15);
    }
  }
  for (int row = 2; row <= 25; ++row) EXPECT_EQ(run.text(row, 1, 80), std::string(80, ' ')) << row;
  t.send(k.enter());

  // A wrong start erased with Esc; then a letter put in with Ins.
  run.answer(1, k.text("zz"));
  ASSERT_TRUE(t.wait_for_text("Call Sign: zz", kWaitMs));
  t.send(k.escape());
  ASSERT_TRUE(t.wait_until([&](const PtyTerminal&) { return run.text(2, 32, 4) == "    "; }, kWaitMs))
      << t.screen_text();
  t.send(k.text("w1w") + k.left() + k.ins() + k.text("a"));
  ASSERT_TRUE(t.wait_for_text("Enter Other Station Call Sign: w1aw", kWaitMs)) << t.screen_text();
  t.send(k.enter());

  run.answer(2, k.text("josé"));
  ASSERT_TRUE(t.wait_for_text("Enter Other Station First Name: josé", kWaitMs)) << t.screen_text();
  t.send(k.enter());

  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  expect_centred_credit(run, 13);
  expect_centred_credit(run, 14);

  Picture p = main_screen("AB1CD/P", "W1AW", "JOSé");
  p.put(13, 22, run.text(13, 22, 37), 15, 1);
  p.put(14, 22, run.text(14, 22, 37), 15, 1);
  const std::string date = run.text(19, 20, 10), time = run.text(19, 50, 8);
  EXPECT_TRUE(has_form(date, "99-99-9999")) << date;
  EXPECT_TRUE(has_form(time, "99:99:99")) << time;
  p.put(19, 20, date, 15, 4);
  p.put(19, 50, time, 15, 4);

  EXPECT_EQ(differences(run, [&](int row, int col) { return p.at(row, col); }), "");
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) EXPECT_FALSE(t.cell(row, col).blink) << row << "," << col;
  }
  EXPECT_FALSE(t.cursor().visible);

  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(t.wait_exit(), 0);
  if (GetParam()) {
    // Flags 31 asked for once the query was answered, and taken back.
    ASSERT_GE(t.kitty_requests().size(), 2u);
    EXPECT_EQ(t.kitty_requests()[1].kind, KittyRequest::Push);
    EXPECT_EQ(t.kitty_requests()[1].value, 31);
  } else {
    for (const auto& r : t.kitty_requests()) EXPECT_EQ(r.kind, KittyRequest::Query);
  }
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Terminals, StationEntry, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Kitty" : "Legacy"; });

}  // namespace
}  // namespace idm::e2e
