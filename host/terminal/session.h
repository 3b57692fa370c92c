// SPDX-License-Identifier: GPL-3.0-or-later
// The program's time on a terminal: raw mode, the one start-up write of
// queries and their answers, the modes entered at start and left at every
// end. One enter sequence and one leave sequence, each built in one place:
// F1, an error, Break, a signal, exit, abort and a stop by job control all
// leave through the same bytes and the same terminal settings.
#pragma once

#include <termios.h>

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/error_codes.h"
#include "host/input/parser.h"
#include "host/terminal/bounded_write.h"
#include "host/terminal/program_lock.h"

namespace idm::host {

class EndSignals;

struct SessionOptions {
  static constexpr int FIND_TERMINAL = -1, NO_TERMINAL = -2;
  int tty_fd = FIND_TERMINAL;    // or the terminal to use (not closed), or NO_TERMINAL
  int query_timeout_ms = 100;    // how long start waits for the terminal's answers
  bool save_title = true;        // save the window title at start and put it back at the end
  bool changes_palette = false;  // the display sets the 16 colours for the run
};

class TerminalSession {
 public:
  // How long one write may wait for a terminal that stopped reading. The
  // end's own writes have the limits of last_resort::write_for_end.
  static constexpr int WRITE_LIMIT_MS = 500;

  // Takes the terminal over. `signals` (may be null) is watched during the
  // start-up wait: an end signal then leaves at once and ends the process.
  TerminalSession(const SessionOptions& options, EndSignals* signals);
  ~TerminalSession();  // leaves, if no end did yet
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  bool active() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // The window and the cursor when the program took over (1-based).
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  int cursor_row() const { return cursor_row_; }
  int cursor_col() const { return cursor_col_; }
  // The terminal speaks the kitty keyboard protocol and sends every key transition.
  bool kitty_keyboard() const { return kitty_; }
  // What the terminal calls itself in its XTVERSION answer, or empty.
  const std::string& terminal_name() const { return terminal_name_; }
  // Whether the window title belongs to the program for the run.
  bool owns_title() const { return save_title_; }
  // Keys typed while start waited for the answers.
  std::vector<KeyEvent> take_early_keys();
  // Everything the terminal sends goes through this one parser: the
  // start-up wait's answers here, then the keyboard thread's keys.
  InputParser& input() { return input_; }
  // The parser's clock: milliseconds of the monotonic clock.
  static std::int64_t input_now_ms();
  // Stops and size changes that came while start waited, for the keyboard's loop.
  std::vector<int> take_early_signals() { return std::exchange(early_signals_, {}); }

  // Sends bytes within WRITE_LIMIT_MS. After a write the terminal did not
  // take in time, the next ones only try (an end never waits long).
  // `program_thread`: called from the program thread, which takes the
  // writers' lock without a library call while no other thread writes.
  WriteResult write(std::string_view bytes, bool program_thread = false);
  // DEVICE_IO_ERROR when the terminal lost output since the last call: what
  // it shows is not known.
  error::DeviceResult take_lost_output();
  // The program thread's write: DEVICE_IO_ERROR, with nothing written, when
  // the terminal lost output since the last call (the caller sends a redraw).
  // Inline, down to the system call: the countdown writes through it once a
  // second, and everything but a whole write at the first try is out of line.
  error::DeviceResult write_unless_lost(std::string_view bytes) {
    if (fd_ < 0 || bytes.empty()) return std::nullopt;
    ProgramSide side(write_lock_);
    if (lost_output_ || stalled_ || suspended_.load()) [[unlikely]]
      return write_unless_lost_slowly(bytes);
    const long taken = write_once(fd_, bytes);
    if (taken != static_cast<long>(bytes.size())) [[unlikely]]
      write_rest(bytes, taken);
    return std::nullopt;
  }

  // Answers that came after the start-up wait are still used: the kitty
  // flags and the run's cursor colour go on now, the cursor shape and the
  // palette they tell go back at the end.
  void late_answers(const std::vector<Answer>& answers);

  // The end: `last` (the final picture), the leave sequence, the typed keys
  // given back (printable bytes only, while echo is still off), then the
  // terminal settings from the start, without flushing typed input. Once.
  void leave(std::string_view last, std::string_view give_back = {});

  // Job control: leave as for an end but keep the program's state. Until
  // resume, nothing is written to or read from the terminal: a program
  // continued in the background leaves it to the shell's foreground job.
  void suspend(std::string_view last);
  bool suspended() const { return suspended_.load(); }
  // As suspend, without writing anything or changing the settings: the
  // program was stopped without seeing it coming and continued in the
  // background. Its modes stay on the terminal until resume or the end.
  void suspend_quietly();
  // Takes the terminal back if the program is in the foreground again;
  // false while it is not (the caller redraws the picture after true).
  bool resume();
  // The program's process group is the terminal's foreground one.
  bool in_foreground() const;
  // Raw mode again if something else changed the settings meanwhile.
  bool reclaim_raw_mode();

  // The bytes that put the cursor under the picture, for an end with no final picture.
  static std::string below_picture(int window_rows);

 private:
  WriteResult write_locked(std::string_view bytes);  // write_lock_ held
  // write_unless_lost's rare cases, write_lock_ held: output lost before, a
  // stalled or suspended terminal, and a first write that took less than all.
  [[gnu::noinline, gnu::cold]] error::DeviceResult write_unless_lost_slowly(std::string_view bytes);
  [[gnu::noinline, gnu::cold]] void write_rest(std::string_view bytes, long first);
  void note(WriteResult result);
  void open_terminal(int tty_fd);
  void raw_mode();
  void query(int timeout_ms, EndSignals* signals);
  std::string queries() const;
  // Keeps what an answer tells for the end; the bytes it calls for now go to `now`.
  void take_answer(const Answer& answer, std::string& now);
  std::string enter_sequence() const;
  // The leave sequence: modes_back, then `last` (the final picture and the
  // cursor's place), then looks_back.
  std::string modes_back() const;
  std::string looks_back() const;
  std::string leave_bytes(std::string_view last) const;
  void arm();

  int fd_ = -1;
  bool own_fd_ = false;
  int fd_flags_ = 0;
  termios saved_{};
  termios raw_{};
  bool save_title_ = true;
  bool changes_palette_ = false;
  bool kitty_ = false;
  bool linux_console_ = false;
  TerminalFamily family_ = TerminalFamily::Other;
  int rows_ = 25, cols_ = 80, cursor_row_ = 1, cursor_col_ = 1;
  int cursor_style_ = 0;
  std::string terminal_name_;
  std::array<std::string, 16> palette_;
  // The bytes that put the cursor colour back, when the run changes it.
  std::string cursor_colour_back_;
  // rxvt-unicode does not tell its cursor colour; one not configured is its
  // foreground colour, whose palette number $COLORFGBG names (-1: none).
  int foreground_index_ = -1;
  // Late answers come on the keyboard thread, while the leave sequence may be built on another.
  mutable std::mutex answers_mutex_;
  std::string keypad_on_, keypad_off_;
  InputParser input_;
  std::vector<KeyEvent> early_keys_;
  std::vector<int> early_signals_;
  std::atomic<bool> left_{false};  // an end may come from the keyboard thread (a signal) and the program's
  std::atomic<bool> suspended_{false};
  std::atomic<bool> modes_kept_{false};  // suspended quietly
  bool stalled_ = false;
  bool lost_output_ = false;
  ProgramLock write_lock_;
};

}  // namespace idm::host
