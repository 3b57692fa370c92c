// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sim/sim_host.h"

#include <algorithm>
#include <ctime>

namespace idm::host {

// Runs a program against virtual time and devices that record what they are given. SimHost::wait()
// is the engine: it flushes the display, then moves now_ to the deadline or the next scripted
// event, whichever is earlier, and runs the events that are due. Those actions press keys or
// change the rig, and their wake() sets the flag that ends the wait. Time stands still between
// waits, so a script advances only when the program calls wait().
void SimDisplay::present(const ScreenImage& image) {
  rows = image.rows;
  cols = image.cols;
  cells.assign(image.cells, image.cells + image.rows * image.cols);
  last = image;
  // The copied image still points at the caller's cells; `last` has to refer to the copy kept
  // here, which the next present overwrites.
  last.cells = cells.data();
  scrolls += image.scrolled;
  ++presents;
  unsent_ = true;
  if (on_present) on_present();
}

void SimDisplay::flush() {
  // Several presents and bells between two flushes count as one write.
  if (unsent_) ++writes;
  unsent_ = false;
}

void SimDisplay::finish(const ScreenImage& image) {
  present(image);
  flush();
  finished = true;
}

std::string SimDisplay::row_text(int row) const {
  std::string text;
  for (int c = 1; c <= cols; ++c) text += static_cast<char>(cell(row, c).ch);
  return text;
}

void SimKeyboard::deliver(const KeyEvent& key) {
  // The hook sees the key first, and a key it consumes never reaches the buffer. The program is
  // woken either way.
  const bool consumed = hook_ && hook_(key);
  if (!consumed && enters_buffer(key)) buffer_.push(key);
  host_.wake();
}

error::DeviceResult SimPrinter::write(std::uint8_t byte) {
  if (failure) return failure;
  printed += static_cast<char>(byte);
  return std::nullopt;
}

std::optional<std::uint8_t> SimStdIO::read_byte() {
  if (input_pos >= input.size()) return std::nullopt;
  return static_cast<std::uint8_t>(input[input_pos++]);
}

SimHost::SimHost() : keyboard_(*this) {
  set_start_time(LocalTime{2026, 12, 20, 14, 0, 0, 0});
}

void SimHost::set_start_time(const LocalTime& t) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  // The calendar is kept in UTC internally so that tests do not depend on the
  // machine's time zone.
  start_centis_ = static_cast<std::int64_t>(timegm(&tm)) * 100 + t.hundredths;
}

LocalTime SimHost::local_time() {
  // Multiplying before dividing keeps the hundredths that whole seconds would lose.
  const std::int64_t centis = start_centis_ + now_ * 100 / TIMER_CLOCK_HZ;
  const std::time_t seconds = static_cast<std::time_t>(centis / 100);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return LocalTime{tm.tm_year + 1900,
                   tm.tm_mon + 1,
                   tm.tm_mday,
                   tm.tm_hour,
                   tm.tm_min,
                   tm.tm_sec,
                   static_cast<int>(centis % 100)};
}

void SimHost::at(HwTime time, std::function<void()> action) {
  // Events with equal times stay in the order they were added, so press_at() delivers the press
  // before its release.
  script_.emplace(time, std::move(action));
}

void SimHost::rig_at(HwTime time, std::function<void(RigState&)> change) {
  at(time, [this, change = std::move(change)] {
    change(rig_.current);
    ++rig_.current.version;
    wake();
  });
}

void SimHost::press_at(HwTime time, const KeyEvent& key) {
  at(time, [this, key] { keyboard_.deliver(key); });
  KeyEvent up = key;
  up.release = true;
  up.repeat = false;
  at(time, [this, up] { keyboard_.deliver(up); });
}

void SimHost::wait(std::optional<HwTime> deadline) {
  ++waits;
  display_.flush();
  if (on_wait) on_wait(deadline);
  for (;;) {
    // A wake that came before this wait is remembered and ends it at once, without moving time.
    // The exchange clears it, so it ends one wait only.
    if (woken_.exchange(false, std::memory_order_acq_rel)) return;
    if (deadline && now_ >= *deadline) return;
    const std::optional<HwTime> next_event =
        script_.empty() ? std::nullopt : std::optional<HwTime>(script_.begin()->first);
    if (!deadline && !next_event) throw SimStalled();
    HwTime target = deadline ? *deadline : *next_event;
    // With a deadline of 500 and an event at 300, time stops at 300 for the event; unless that
    // wakes the program, the next turn goes on to 500.
    if (next_event) target = std::min(target, *next_event);
    if (target > time_limit) throw SimStalled();
    // An event scripted for a time already past runs now; the clock never goes back.
    now_ = std::max(now_, target);
    while (!script_.empty() && script_.begin()->first <= now_) {
      auto action = std::move(script_.begin()->second);
      // The event leaves the script before it runs, since the action may itself add events.
      script_.erase(script_.begin());
      action();
    }
  }
}

}  // namespace idm::host
