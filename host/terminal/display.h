// SPDX-License-Identifier: GPL-3.0-or-later
// The display on a terminal: the renderer, the output collected until the
// program next waits, blinking, window-size changes and the bell. Presents
// are drawn into the collected output at once; those the program holds back
// are drawn when it waits, or earlier where other output must come after
// them.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "host/terminal/program_lock.h"
#include "host/terminal/renderer.h"

namespace idm::host {

class TerminalSession;

class TerminalDisplay : public Display {
 public:
  using Clock = std::chrono::steady_clock;
  // At most one bell in this long reaches the terminal.
  static constexpr auto BELL_GAP = std::chrono::milliseconds(250);
  // A burst of size changes is redrawn once, this long after its last
  // change, and during a storm that never settles at most this often.
  static constexpr auto RESIZE_SETTLE = std::chrono::milliseconds(40);
  static constexpr auto RESIZE_LIMIT = std::chrono::milliseconds(250);

  TerminalDisplay(TerminalSession& session, TerminalCaps caps);

  // Display. present() and bell() only collect: flush() sends.
  DisplayInfo info() override;
  void present(const ScreenImage& image) override;
  bool hold(HeldPresents& source) override;
  void bell() override;
  // Ends the session with the final picture, through `on_finish`.
  void finish(const ScreenImage& image) override;
  std::function<void(std::string last_picture)> on_finish;
  // A timer began that the terminal's thread does not know of yet.
  std::function<void()> on_new_timer;

  // Shows `text` as the window title, if the session owns the title.
  void set_title(std::string_view text) override;
  // Posts a desktop notification where the terminal is known to accept one,
  // told by its XTVERSION answer and the environment.
  void notify(std::string_view title, std::string_view body) override;

  // Draws what was presented and sends everything collected in one write:
  // the program is about to wait.
  void flush();
  // What was collected, for an end that writes it with its own bytes.
  std::string take_collected();

  // For the terminal's own thread: the next time run_timers() has work
  // (a blink phase, a settled resize), and that work.
  std::optional<Clock::time_point> next_timer();
  void run_timers(Clock::time_point now);
  void window_changed(Clock::time_point now);
  // Everything again, as after the terminal was given back and taken again.
  void redraw();
  // Job control: the terminal given back with the picture left as it is,
  // and nothing sent until resume() takes it again; resume() does nothing
  // (false) while the program is not in the foreground.
  void suspend();
  // Continued in the background after a stop it did not see: nothing is
  // sent, and the terminal, which still has the program's modes, is left alone.
  void suspend_quietly();
  bool resume();

 private:
  // Other threads, lock held: collected bytes first, then these, in one write.
  void send(std::string_view bytes);
  void resize_now();
  // Program thread: has the program draw the presents it holds back.
  void draw_held();
  // Program thread, lock held: draws a present.
  void draw(const ScreenImage& image);

  TerminalSession& session_;
  // The program thread takes it on the program side, every other thread on
  // the other side. It guards everything below but held_ and drawn_blinking_.
  ProgramLock lock_;
  // The program thread's: who holds presents back for the next drawing,
  // and whether the drawn picture blinks (presents are not held then).
  HeldPresents* held_ = nullptr;
  bool drawn_blinking_ = false;
  TerminalRenderer renderer_;
  DisplayInfo info_;
  bool utf8_ = true;  // the terminal's encoding, for the title
  std::string collected_;
  std::optional<Clock::time_point> last_bell_;
  std::optional<Clock::time_point> next_blink_;
  std::optional<Clock::time_point> resize_at_;
  std::optional<Clock::time_point> first_resize_;  // of the burst not yet redrawn
  std::atomic<bool> finished_{false};
};

}  // namespace idm::host
