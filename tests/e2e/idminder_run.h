// SPDX-License-Identifier: GPL-3.0-or-later
// One run of the real idminder binary in the pty terminal, with the steps a
// person takes: answer the questions, race the count with keys, press F1.
// Every wait is generous; nothing here measures how long anything took.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pty_terminal.h"

namespace idm::e2e {

inline constexpr int kWaitMs = 8000;

// Keys as a legacy (xterm) terminal or a kitty-protocol terminal sends them;
// the latter in the shape of flags 11: every key a press and a release,
// Shift a key of its own, and no text fields (the program asks for flags 31
// and reads both shapes; keys_e2e_test has the text fields).
struct KeySet {
  bool kitty = false;

  static std::string csi(std::string_view params, char final) {
    return "\x1b[" + std::string(params) + final;
  }
  // Press and release of a key with kitty code `code` (final 'u', or the
  // legacy final of a functional key with code 1).
  static std::string tap(int code, int mods = 1, char final = 'u') {
    const std::string c = std::to_string(code), m = std::to_string(mods);
    std::string press = final != 'u' && code == 1 ? "" : c;  // CSI D, CSI P, CSI 2 ~
    if (mods != 1) press = c + ";" + m;
    return csi(press, final) + csi(c + ";" + m + ":3", final);
  }

  std::string text(std::string_view utf8) const {
    if (!kitty) return std::string(utf8);
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
      const auto b = static_cast<unsigned char>(utf8[i]);
      char32_t c = b;
      std::size_t n = 1;
      if (b >= 0xF0)
        c = b & 0x07, n = 4;
      else if (b >= 0xE0)
        c = b & 0x0F, n = 3;
      else if (b >= 0xC0)
        c = b & 0x1F, n = 2;
      for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
      i += n;
      if (c >= 'A' && c <= 'Z') {
        out += kShiftPress + tap(static_cast<int>(c) + 32, 2) + kShiftRelease;
      } else {
        out += tap(static_cast<int>(c));
      }
    }
    return out;
  }
  std::string enter() const { return kitty ? tap(13) : std::string(keys::kEnter); }
  std::string backspace() const { return kitty ? tap(127) : std::string(keys::kBackspace); }
  std::string escape() const { return kitty ? tap(27) : std::string(keys::kEscape); }
  std::string left() const { return kitty ? tap(1, 1, 'D') : "\x1b[D"; }
  std::string ins() const { return kitty ? tap(2, 1, '~') : "\x1b[2~"; }
  std::string f1() const { return kitty ? tap(1, 1, 'P') : std::string(keys::kF1); }
  std::string ctrl_c() const {
    return kitty ? "\x1b[57442;5u" + tap(99, 5) + "\x1b[57442;5:3u" : std::string(keys::kCtrlC);
  }

  static inline const std::string kShiftPress = "\x1b[57441;2u";
  static inline const std::string kShiftRelease = "\x1b[57441;2:3u";
  static inline const std::string kRepeatA = "\x1b[97;1:2u";
};

inline const char* const kQuestions[3] = {
    "Enter Your Call Sign: ", "Enter Other Station Call Sign: ", "Enter Other Station First Name: "};

// The modes the program entered left again: the cursor shown, the keyboard
// protocol popped, keypad transmit off after it went on, and the window
// title popped after the last one the program set.
inline void expect_modes_back(const PtyTerminal& t) {
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
  const std::string& out = t.output();
  const auto keypad_on = out.find("\x1b[?1h\x1b=");
  const auto keypad_off = out.rfind("\x1b[?1l\x1b>");
  ASSERT_NE(keypad_on, std::string::npos);
  ASSERT_NE(keypad_off, std::string::npos);
  EXPECT_LT(keypad_on, keypad_off);
  const auto saved = out.find("\x1b[22;0t");
  const auto restored = out.rfind("\x1b[23;0t");
  ASSERT_NE(saved, std::string::npos);
  ASSERT_NE(restored, std::string::npos);
  const auto last_title = out.rfind("\x1b]2;");
  EXPECT_TRUE(last_title == std::string::npos || last_title < restored);
}

// Everything the program changed is back: the settings field for field and
// the modes.
inline void expect_given_back(const PtyTerminal& t) {
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  expect_modes_back(t);
}

// Whether `text` has the form of `form`, where 9 stands for any digit.
inline bool has_form(std::string_view text, std::string_view form) {
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    const bool ok = form[i] == '9' ? text[i] >= '0' && text[i] <= '9' : text[i] == form[i];
    if (!ok) return false;
  }
  return true;
}

struct RunOptions {
  bool kitty = false;
  bool capture_sound = false;     // the default sound device writes sound_file()
  std::vector<std::string> argv;  // instead of the binary alone
  std::optional<termios> initial_termios;
  std::optional<std::string> xtversion_answer;           // the terminal's XTVERSION answer
  std::vector<std::pair<std::string, std::string>> env;  // added to the run's environment
  std::optional<std::string> cursor_colour;              // the terminal's answer to OSC 12 ; ?
  std::vector<std::string> palette;                      // its answers to OSC 4 ; n ; ?
  StartOptions::Pacing answer_pacing;                    // how its answers travel back
  bool answer_cursor_style = true;                       // its answer to DECRQSS for the cursor shape
};

class IdminderRun {
 public:
  explicit IdminderRun(RunOptions options = {}) : options_(std::move(options)) {
    keys_.kitty = options_.kitty;
    if (options_.capture_sound) home_.write_asoundrc(sound_file());
    StartOptions start;
    start.answer_kitty_query = options_.kitty;
    start.initial_termios = options_.initial_termios;
    // HOME without a sound configuration of the user's: silence, or the
    // test's own capture.
    start.env = {{"LANG", "C.UTF-8"},
                 {"LC_ALL", "C.UTF-8"},
                 {"HOME", home_.path()},
                 {"XDG_CONFIG_HOME", home_.path()}};
    start.env.insert(start.env.end(), options_.env.begin(), options_.env.end());
    start.xtversion_answer = options_.xtversion_answer;
    start.cursor_colour = options_.cursor_colour;
    start.palette = options_.palette;
    start.answer_pacing = options_.answer_pacing;
    start.answer_cursor_style = options_.answer_cursor_style;
    std::vector<std::string> argv = options_.argv;
    if (argv.empty()) argv = {IDMINDER_BINARY};
    term_.start(argv, start);
  }

  PtyTerminal& term() { return term_; }
  const PtyTerminal& term() const { return term_; }
  const KeySet& keys() const { return keys_; }
  std::string sound_file() const { return home_.file("sound.wav"); }

  // The visible text of a row from `col` on, `len` cells.
  std::string text(int row, int col, int len) const {
    std::string out;
    for (int c = col; c < col + len && c <= term_.cols(); ++c) {
      Cell cell = term_.cell(row, c);
      if (cell.chars.empty()) {
        out += ' ';
        continue;
      }
      for (char32_t ch : cell.chars) append_utf8(out, ch);
    }
    return out;
  }

  bool wait_for_prompt(int index) {
    return term_.wait_until(
        [&](const PtyTerminal& t) { return t.row_text(index + 1).rfind(kQuestions[index], 0) == 0; },
        kWaitMs);
  }

  // Each answer goes only once its question stands on the screen: the
  // keyboard buffer holds 15 keys, as a PC's does.
  void answer(int index, const std::string& keys) {
    ASSERT_TRUE(wait_for_prompt(index)) << term_.screen_text();
    term_.send(keys);
  }

  void enter_stations(std::string_view my_call, std::string_view other_call, std::string_view name) {
    answer(0, keys_.text(my_call) + keys_.enter());
    answer(1, keys_.text(other_call) + keys_.enter());
    answer(2, keys_.text(name) + keys_.enter());
  }

  // The seconds number shown on row 8, while the seconds line stands there
  // and nothing else does.
  std::optional<int> seconds_shown() const {
    static constexpr std::string_view kTail = " SECONDS LEFT UNTIL ID TIME";
    const std::string row = text(8, 1, 80);
    std::size_t at = row.find_first_not_of(' ');
    if (at == std::string::npos) return std::nullopt;
    const std::size_t begin = at;
    if (row[at] == '-') ++at;
    const std::size_t digits = at;
    while (at < row.size() && row[at] >= '0' && row[at] <= '9') ++at;
    if (at == digits || row.compare(at, kTail.size(), kTail) != 0) return std::nullopt;
    if (row.find_first_not_of(' ', at + kTail.size()) != std::string::npos) return std::nullopt;
    return std::stoi(row.substr(begin, at - begin));
  }

  // Waits for the pass whose seconds line shows `seconds`, or a later one.
  // The program writes a pass in one write as its pause begins, so once the
  // pass stands the pause is on and one key ends it. The first pass of a
  // cycle comes with the whole picture, a write the terminal may read in
  // parts: it stands once its time of day (its last statement) and the exit
  // line (the picture's last row) do.
  bool wait_for_pass(int seconds) {
    return term_.wait_until(
        [&](const PtyTerminal&) {
          const auto s = seconds_shown();
          return s && *s <= seconds && has_form(text(19, 50, 8), "99:99:99") &&
                 text(22, 24, 32) == "[F1] - Exit The IDMINDER PROGRAM";
        },
        kWaitMs);
  }

  // Pumps until nothing arrives for `quiet_ms`: only for checks that
  // something does not happen (a busy machine can make them miss a fault,
  // never fail one that is not there).
  bool settle(int quiet_ms = 100) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!term_.pump(quiet_ms)) return true;
    }
    return false;
  }

  // Sends `key` until `done` holds, one key a pass: the next goes once the
  // pass its predecessor ended stands on the screen, so no more than one
  // key is ever on its way. True when `done` held; the time limit only
  // catches a hang.
  bool race(const std::function<bool()>& done, const std::string& key = "a", int timeout_ms = 120'000) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      if (done()) return true;
      const std::optional<int> before = seconds_shown();
      term_.send(key);
      if (!term_.wait_until([&](const PtyTerminal&) { return done() || seconds_shown() != before; },
                            kWaitMs) &&
          !term_.running()) {
        break;
      }
    }
    return done();
  }

  // For a count the terminal does not show (its output redirected), where no
  // pass can be waited for: sends `key` every 2 ms or so until `done` holds.
  bool press_until(const std::function<bool()>& done, const std::string& key, int timeout_ms) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    auto next_key = Clock::now();
    while (Clock::now() < deadline) {
      if (done()) return true;
      if (Clock::now() >= next_key) {
        term_.send(key);
        next_key = Clock::now() + std::chrono::milliseconds(2);
      }
      term_.pump(1);
    }
    return done();
  }

  bool race_to_seconds_at_most(int seconds, const std::string& key = "a") {
    return race(
        [&] {
          auto s = seconds_shown();
          return s && *s <= seconds;
        },
        key);
  }

  // One key press ends the running pause: a later pass follows.
  bool step_pass(int from_seconds, const std::string& key = "a") {
    term_.send(key);
    return wait_for_pass(from_seconds - 1);
  }

  // Steps pass by pass from the pass now on the screen down to `seconds`;
  // `each` is given the seconds of every pass stepped to.
  bool step_to_seconds(int seconds, const std::function<void(int)>& each = {}) {
    auto s = seconds_shown();
    while (s && *s > seconds) {
      if (!step_pass(*s)) return false;
      s = seconds_shown();
      if (each && s) each(*s);
    }
    return s == seconds;
  }

  bool id_now_shown() const { return text(8, 38, 6) == "ID NOW"; }

  // F1, then the thank-you line. `skip_pause` ends its two seconds with a
  // second F1, which the trap takes, so that no key is left over.
  bool press_f1_until_thanks(bool skip_pause = false) {
    term_.send(keys_.f1());
    if (!term_.wait_for_text("THANKS FOR USING Q7RVK IDMINDER!", kWaitMs)) return false;
    if (skip_pause) term_.send(keys_.f1());
    return true;
  }

 private:
  RunOptions options_;
  KeySet keys_;
  TempDir home_;
  PtyTerminal term_;
};

// What a cell should show; a blank shows no foreground, so `fg` is only
// compared for a visible glyph.
struct Look {
  std::string glyph = " ";
  int fg = 7, bg = 0;
};

// The cells of rows 1 to 25, columns 1 to 80 that differ from `expected`,
// the first few of them listed, and the screen as text: empty when all match.
inline std::string differences(const IdminderRun& run,
                               const std::function<Look(int row, int col)>& expected) {
  std::string list;
  int count = 0;
  for (int row = 1; row <= 25; ++row) {
    for (int col = 1; col <= 80; ++col) {
      const Look want = expected(row, col);
      const Cell c = run.term().cell(row, col);
      const std::string glyph = run.text(row, col, 1);
      if (glyph == want.glyph && c.bg == want.bg && (glyph == " " || c.fg == want.fg)) continue;
      if (++count > 12) continue;
      list += std::to_string(row) + "," + std::to_string(col) + ": '" + glyph + "' " + std::to_string(c.fg) +
              " on " + std::to_string(c.bg) + ", want '" + want.glyph + "' " + std::to_string(want.fg) +
              " on " + std::to_string(want.bg) + "\n";
    }
  }
  if (count == 0) return "";
  return std::to_string(count) + " cells differ:\n" + list + run.term().screen_text();
}

// The minutes line (from 7,28) and the seconds line (from 8,24) of the pass
// whose seconds line shows `seconds`.
inline std::string minutes_line(int seconds) {
  const float minutes = static_cast<float>(seconds) / 60.0f;
  char field[16];
  if (seconds < 0) {
    std::snprintf(field, sizeof field, "-.%02d", static_cast<int>(-minutes * 100 + 0.5f));
  } else {
    std::snprintf(field, sizeof field, "%.2f", static_cast<double>(minutes));
  }
  return std::string(" MINUTES UNTIL ID: ") + field + " ";
}

inline std::string seconds_line(int seconds) {
  return (seconds < 0 ? "" : " ") + std::to_string(seconds) + " SECONDS LEFT UNTIL ID TIME ";
}

}  // namespace idm::e2e
