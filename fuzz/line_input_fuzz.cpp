// SPDX-License-Identifier: GPL-3.0-or-later
// The line editor under random key scripts: keys of every kind at random
// virtual times (several at one time make typed-ahead batches), on an 80- or
// 40-column screen from any start cell, or a random redirected standard
// input. Checks that every input ends, that a value holds at most 255
// bytes and none of the editing codes, that the screen shows it after the
// prompt (when nothing scrolled) and that the cursor stays on the screen.
// Cell writes out of bounds are left to the sanitizers and the library's
// index checks.
//
// Input: 4 header bytes, then two bytes a key (or the redirected input).
//   0: bit 0 input redirected, 1 output redirected, 2 F1 trapped, 3 clear
//      first, 4-5 questions - 1 (1 to 3), 6 a 40-column display,
//      7 a redirected input ends with a carriage return
//   1, 2: start row and column; 3: prompt length
//   key: a = bits 0-1 time step, 2-4 kind, 5 Shift, 6 Ctrl, 7 Alt; b = value
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "console/clock.h"
#include "console/console.h"
#include "host/sim/sim_host.h"

namespace {

using idm::console::Place;
using idm::host::HwTime;
using idm::host::KeyEvent;
namespace scan = idm::host::scan;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr HwTime STEPS[4] = {0, 1, idm::console::CLOCK_TICK, idm::host::TIMER_CLOCK_HZ};

struct Special {
  std::uint8_t make;
  bool extended;
  std::uint8_t ch;
};

// The keys the editor and the key trap tell apart, with the codes they give unmodified.
// clang-format off
constexpr Special SPECIALS[] = {
    {scan::ENTER, false, 13}, {scan::BACKSPACE, false, 8}, {scan::TAB, false, 9}, {scan::ESC, false, 27},
    {scan::SPACE, false, 32}, {scan::LEFT, true, 0}, {scan::RIGHT, true, 0}, {scan::HOME, true, 0},
    {scan::END, true, 0}, {scan::DEL, true, 0}, {scan::INS, true, 0}, {scan::UP, true, 0},
    {scan::DOWN, true, 0}, {scan::PGUP, true, 0}, {scan::PGDN, true, 0}, {scan::LEFT, false, 0},
    {scan::RIGHT, false, 0}, {scan::KP5, false, 0}, {scan::NUM_LOCK, false, 0}, {scan::SCROLL_LOCK, false, 0},
    {scan::KP_STAR, false, '*'}, {scan::CAPS_LOCK, false, 0}, {scan::CTRL, false, 0}, {scan::LSHIFT, false, 0},
    {scan::RSHIFT, false, 0}, {scan::ALT, false, 0}, {scan::F1, false, 0}, {scan::F1 + 1, false, 0},
    {scan::F10, false, 0}, {scan::F11, false, 0}, {scan::F12, false, 0}, {0x03, false, 0},
    {0x2E, false, 3}, {0x1E, false, 'a'},
};
// clang-format on

// The character codes of the editing keys (and the empty code): no value may hold them.
constexpr std::uint8_t EDITING_CODES[] = {0, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 20, 21, 27, 28, 29};

bool is_editing_code(std::uint8_t ch) {
  return std::find(std::begin(EDITING_CODES), std::end(EDITING_CODES), ch) != std::end(EDITING_CODES);
}

struct Scripted {
  KeyEvent key;
  bool with_release;
};

Scripted key_of(std::uint8_t a, std::uint8_t b) {
  KeyEvent k;
  k.shift = a & 0x20;
  k.ctrl = a & 0x40;
  k.alt = a & 0x80;
  switch (a >> 2 & 7) {
    case 0:
    case 1:
    case 2:  // a typed character
      k.make = 0x1E;
      k.ch = b;
      return {k, true};
    case 3: {
      const Special& s = SPECIALS[b % (sizeof SPECIALS / sizeof SPECIALS[0])];
      k.make = s.make;
      k.extended = s.extended;
      k.ch = s.ch;
      if (k.ctrl && k.ch >= 'a' && k.ch <= 'z') k.ch = static_cast<std::uint8_t>(k.ch - 0x60);
      if (k.alt || (k.shift && k.make == scan::TAB)) k.ch = 0;
      return {k, true};
    }
    case 4:  // any key without a code, either prefix
      k.make = b & 0x7F;
      k.extended = b & 0x80;
      return {k, true};
    case 5:  // a release alone
      k.make = b & 0x7F;
      k.extended = b & 0x80;
      k.release = true;
      k.shift = k.ctrl = k.alt = false;
      return {k, false};
    case 6:  // an automatic repeat, the key still held
      k.make = 0x1E;
      k.ch = b;
      k.repeat = true;
      return {k, false};
    default:  // make code and character code alike
      k.make = b & 0x7F;
      k.ch = b;
      return {k, true};
  }
}

// Without a scroll, the line stands on the screen right after the prompt.
void check_image(const idm::console::TextScreen& screen, int row, int col, const std::string& prompt,
                 const std::string& value) {
  const int cols = screen.cols();
  const int start = (row - 1) * cols + col - 1 + static_cast<int>(prompt.size());
  const int end = start + static_cast<int>(value.size());
  if (end / cols + 1 > idm::console::TextScreen::ROWS - 1) return;  // the line end scrolls
  for (int i = start; i < end; ++i)
    check(screen.cell(i / cols + 1, i % cols + 1).ch ==
          static_cast<std::uint8_t>(value[static_cast<std::size_t>(i - start)]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const bool input_redirected = flags & 1, output_redirected = flags & 2, f1_trapped = flags & 4,
             clear_first = flags & 8, narrow = flags & 0x40, ends_with_cr = flags & 0x80;
  const int questions = 1 + (flags >> 4 & 3) % 3;

  idm::host::SimHost host;
  auto& display = host.sim_display();
  display.start_info.cols = narrow ? 40 : 80;
  display.start_info.cursor_row = 1 + data[1] % 25;
  display.start_info.cursor_col = 1 + data[2] % display.start_info.cols;
  const std::string prompt(data[3] % 100, 'p');
  host.sim_stdio().input_console = !input_redirected;
  host.sim_stdio().output_console = !output_redirected;

  HwTime t = idm::host::TIMER_CLOCK_HZ / 2;
  if (input_redirected) {
    host.sim_stdio().input.assign(reinterpret_cast<const char*>(data + 4), size - 4);
    if (ends_with_cr) host.sim_stdio().input += '\r';
  } else {
    for (std::size_t i = 4; i + 1 < size; i += 2) {
      t += STEPS[data[i] & 3];
      const Scripted s = key_of(data[i], data[i + 1]);
      host.at(t, [&host, s] {
        host.sim_keyboard().deliver(s.key);
        if (s.with_release) {
          KeyEvent up = s.key;
          up.release = true;
          up.repeat = false;
          up.ch = 0;
          host.sim_keyboard().deliver(up);
        }
      });
    }
  }

  idm::console::Console console(host);
  // After the script, each round ends a freeze and then presses Enter: one
  // round per question and one for the key prompt after a break.
  for (int round = 1; round <= questions + 1; ++round) {
    const HwTime at = t + round * 2 * idm::host::TIMER_CLOCK_HZ;
    host.at(at, [&] {
      if (console.keys.paused()) host.press_at(host.now(), KeyEvent{.make = scan::SPACE, .ch = ' '});
    });
    host.press_at(at + idm::host::TIMER_CLOCK_HZ, KeyEvent{.make = scan::ENTER, .ch = 13});
  }
  host.time_limit = t + (questions + 3) * 2 * idm::host::TIMER_CLOCK_HZ;

  display.on_present = [&] {
    const auto& image = display.last;
    check(image.cursor_row >= 1 && image.cursor_row <= image.rows);
    check(image.cursor_col >= 1 && image.cursor_col <= image.cols + 1);
  };

  const std::string unset = "unset";
  std::vector<std::string> values(static_cast<std::size_t>(questions), unset);
  int answered = 0;
  try {
    console.run([&] {
      if (f1_trapped) {
        console.keys.arm_key_trap(1, [&] { console.frame.end_program(); });
        console.keys.enable_key_trap(1);
      }
      if (clear_first) console.screen.clear_screen();
      for (auto& value : values) {
        console.frame.statement(Place{0x10, static_cast<std::uint16_t>(answered + 1)});
        console.screen.write_text({});  // the start scroll, if any, happens here
        const int row = console.screen.cursor_row(), col = console.screen.cursor_col();
        const int scrolls = display.scrolls;
        console.input.read_input(prompt, value);
        ++answered;
        if (!output_redirected && display.scrolls == scrolls)
          check_image(console.screen, row, col, prompt, value);
      }
      console.frame.statement(Place{0x10, 0x10});
    });
  } catch (const idm::host::SimStalled&) {
    check(false);  // the script ended with Enter, so the input must have ended
  }

  const std::uint16_t code = console.frame.error_code();
  check(code == 0 || code == idm::console::error::BREAK ||
        (input_redirected && code == idm::console::error::INPUT_PAST_END));
  if (code == 0 && !f1_trapped) check(answered == questions);
  for (int i = 0; i < questions; ++i) {
    const std::string& value = values[static_cast<std::size_t>(i)];
    if (i >= answered) {
      check(value == unset);
      continue;
    }
    check(value.size() <= idm::console::LineInput::MAX_LENGTH);
    for (char c : value) check(!is_editing_code(static_cast<std::uint8_t>(c)));
  }
  return 0;
}
