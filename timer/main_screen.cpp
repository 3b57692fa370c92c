// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "timer/timer_program.h"

namespace idm::timer {

namespace {

// Builds the box-drawing strings once, at static initialisation, and paints the unchanging part of
// the picture from them. run() calls main_screen() ahead of every countdown, which then writes the
// date, time and running count at fixed positions, so moving a box here means moving those writes
// too. Each box is drawn before the text inside it, because its blank middle lines would otherwise
// overwrite that text.
std::string box_line(unsigned char left, std::initializer_list<std::pair<int, unsigned char>> runs,
                     unsigned char right) {
  std::string line(1, static_cast<char>(left));
  for (auto [count, ch] : runs) line.append(static_cast<std::size_t>(count), static_cast<char>(ch));
  line += static_cast<char>(right);
  return line;
}

// Code page 437 box lines.
const std::string TITLE_TOP = box_line(0xC9, {{39, 0xCD}}, 0xBB);
const std::string TITLE_SIDE = box_line(0xBA, {{39, 0x20}}, 0xBA);
const std::string TITLE_BOTTOM = box_line(0xC8, {{39, 0xCD}}, 0xBC);
// Each clock line is 1 + 28 + 1 + 29 + 1 = 60 characters. Drawn from column 10, the divider falls
// at column 39, between the date at column 20 and the time at column 50 that countdown() writes on
// row 19.
const std::string CLOCK_TOP = box_line(0xC9, {{28, 0xCD}, {1, 0xD1}, {29, 0xCD}}, 0xBB);
const std::string CLOCK_MIDDLE = box_line(0xBA, {{28, 0x20}, {1, 0xB3}, {29, 0x20}}, 0xBA);
const std::string CLOCK_BOTTOM = box_line(0xC8, {{28, 0xCD}, {1, 0xCF}, {29, 0xCD}}, 0xBC);

}  // namespace

void TimerProgram::main_screen() {
  auto& s = c_.screen;
  const auto S = [this](int n) { step(segment::MAIN_SCREEN, n); };
  // clang-format off
  S(1);  s.clear_screen();
  S(2);  s.set_color(14, 1);
  S(3);  s.move_cursor(10, 20);
  S(4);  s.write_line(TITLE_TOP);
  S(5);  s.move_cursor(11, 20);
  S(6);  s.write_line(TITLE_SIDE);
  S(7);  s.move_cursor(12, 20);
  S(8);  s.write_line(TITLE_SIDE);
  S(9);  s.move_cursor(13, 20);
  S(10); s.write_line(TITLE_SIDE);
  S(11); s.move_cursor(14, 20);
  S(12); s.write_line(TITLE_SIDE);
  S(13); s.move_cursor(15, 20);
  S(14); s.write_line(TITLE_SIDE);
  S(15); s.move_cursor(16, 20);
  S(16); s.write_line(TITLE_BOTTOM);
  S(17); s.move_cursor(11, 38);
  S(18); s.set_color(12, 1);
  S(19); s.write_line(my_call);
  S(20); s.set_color(15, 1);
  // The ten-minute title has 37 characters, so it starts at 40 - 18 = 22 and ends at column 58,
  // within the box interior of columns 21 to 59.
  S(21); s.move_cursor(12, interval.title_col);  // column 22 at ten minutes
  S(22); s.write_line(interval.title);           // text::TITLE at ten minutes
  S(23); s.move_cursor(13, 22);
  S(24); s.write_line(text::CREDIT_AUTHOR);
  S(25); s.move_cursor(14, 22);
  S(26); s.write_line(text::CREDIT_NOTICE);
  S(27); s.move_cursor(18, 10);
  S(28); s.set_color(14, 4);
  S(29); s.write_line(CLOCK_TOP);
  S(30); s.move_cursor(19, 10);
  S(31); s.write_line(CLOCK_MIDDLE);
  S(32); s.move_cursor(20, 10);
  S(33); s.write_line(CLOCK_BOTTOM);
  S(34); s.move_cursor(22, 24);
  S(35); s.set_color(3, 0);
  S(36); s.write_line(text::EXIT_KEY);
  S(37); s.move_cursor(4, 10);
  S(38); s.set_color(12, 0);
  S(39); s.write_text(text::OTHER_CALL); s.write_line(other_call);
  S(40); s.move_cursor(4, 51);
  S(41); s.set_color(13, 0);
  S(42); s.write_text(text::NAME); s.write_line(other_name);
  // clang-format on
}

}  // namespace idm::timer
