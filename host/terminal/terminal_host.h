// SPDX-License-Identifier: GPL-3.0-or-later
// The host for real use, put together from parts with one job each: the
// terminal session (raw mode, queries, the modes entered and left), the
// display, the keyboard, the standard streams, the monotonic clock, ALSA
// sound and the print queue. Without any terminal the program still runs,
// with its screen in memory only.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "host/host.h"
#include "host/printer/lp_printer.h"
#include "host/sound/alsa_tone_output.h"
#include "host/terminal/display.h"
#include "host/terminal/end_signals.h"
#include "host/terminal/event_loop.h"
#include "host/terminal/local_minute_cache.h"
#include "host/terminal/session.h"
#include "host/terminal/std_streams.h"
#include "host/terminal/wake_descriptor.h"

namespace idm::host {

class TerminalHost : public Host, private EventPolicy {
 public:
  static constexpr int FIND_TERMINAL = SessionOptions::FIND_TERMINAL,
                       NO_TERMINAL = SessionOptions::NO_TERMINAL;
  // The exit status of an end because standard output could no longer be written.
  static constexpr int BROKEN_OUTPUT_EXIT = 1;
  struct Options {
    int tty_fd = FIND_TERMINAL;     // or the terminal to use (not closed), or NO_TERMINAL
    std::optional<bool> utf8;       // default: the locale's character set
    std::optional<bool> truecolor;  // default: COLORTERM
    bool catch_signals = true;      // signals end, stop and continue the program with the terminal restored
    int query_timeout_ms = 100;     // how long start waits for the terminal's answers
    bool titles = true;             // the window title is the program's for the run
    // The terminal going away ends the process at once (the sound with it):
    // with no terminal there is nobody to show the timer to.
    bool exit_when_lost = true;
  };

  TerminalHost();
  explicit TerminalHost(const Options& options);
  ~TerminalHost() override;
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // The terminal went away (window closed): no more keys will come.
  bool terminal_lost() const { return lost_.load(); }
  bool kitty_keyboard() const { return session_.kitty_keyboard(); }
  TerminalSession& session() { return session_; }

  // The rig followed and the contact's log, set before the program runs.
  void set_rig(Rig* rig) { rig_ = rig; }
  void set_contact_log(ContactLog* log) { contact_log_.store(log); }
  Rig* rig() override { return rig_; }
  ContactLog* contact_log() override { return contact_log_.load(); }
  std::int64_t utc_seconds() override;

  HwTime now() override;
  LocalTime local_time() override;
  // Sends the collected output, then sleeps in one system call that a key ends.
  void wait(std::optional<HwTime> deadline) override;
  void wake() override;
  // Drops the mappings of code and read-only data start-up touched; keys
  // no longer wait for a next question.
  void start_up_over() override;
  bool take_continued() override;
  // In the pass's section: the countdown's text screen asks for it on every present.
  Display& display() override;
  Keyboard& keyboard() override { return event_loop_; }
  ToneOutput& tones() override { return tones_; }
  Printer& printer() override { return printer_; }
  StdIO& stdio() override { return streams_; }

 private:
  // The end policy: what the event loop's events do.
  void keys_delivered() override;
  void signal_arrived(int sig) override;
  void continued() override;
  void terminal_gone() override;

  // Redirected output; one that can no longer be written ends the program.
  void flush_streams();
  // Before a wait: the display's output, then the streams'.
  [[gnu::always_inline]] inline void send_output();
  // Every end passes through here, on whichever thread ends it: the
  // contact into the log (once), the final picture (or the cursor put under
  // the picture), the keys given back, the terminal as it was found; then a
  // failure to write the log is told, where it can be read.
  void leave_terminal(std::string last_picture, std::string give_back = {});
  std::string picture_so_far();
  void end_session(std::string last_picture);
  [[noreturn]] void end_by_signal(int sig);
  [[noreturn]] void end_for_lost_terminal();
  [[noreturn]] void end_for_broken_output();

  // The monotonic clock's time at the start, in nanoseconds.
  const std::int64_t start_ns_;
  // A wait ended late: a continue the clock must know of may be on its way.
  void notice_late_wake();
  // The wait's rare cases: without a deadline; a signal, a wake or a failure.
  [[gnu::noinline, gnu::cold]] void wait_for_wake();
  [[gnu::noinline, gnu::cold]] void woken(long ready, std::int64_t until);
  // Before the terminal changes and before any thread starts.
  std::unique_ptr<EndSignals> signals_;
  WakeDescriptor wake_;       // ends the program thread's wait
  WakeDescriptor loop_wake_;  // ends the event loop's poll
  TerminalSession session_;
  TerminalDisplay display_;
  TerminalEventLoop event_loop_;
  StdStreams streams_;
  std::atomic<bool> lost_{false};
  std::atomic<bool> continued_{false};
  bool exit_when_lost_ = true;
  bool utf8_ = true;
  LocalMinuteCache local_minute_;

  AlsaToneOutput tones_{[this] { return now(); }};
  LpPrinter printer_;
  Rig* rig_ = nullptr;
  std::atomic<ContactLog*> contact_log_{nullptr};
};

}  // namespace idm::host
