// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated host for tests and benchmarks: virtual time that moves only
// while the program waits, scripted events at virtual times, the display as
// a cell array, captured standard output, printer and tone schedule.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"

namespace idm::host {

// Thrown from a wait that nothing can ever end: the script has run out.
struct SimStalled : std::runtime_error {
  SimStalled() : std::runtime_error("simulated program waits for ever: the script has no more events") {}
};

class SimDisplay : public Display {
 public:
  DisplayInfo start_info;
  std::vector<Cell> cells = std::vector<Cell>(25 * 80);
  int rows = 25, cols = 80;
  ScreenImage last;  // cells points into `cells`
  int presents = 0, bells = 0, scrolls = 0;
  // Flushes that had something to send: the writes a terminal would see.
  int writes = 0;
  // The last notification and how many were sent; a test that wants each
  // title as it comes sets on_title.
  std::string notification_title, notification_body;
  int notifications = 0;
  std::function<void(std::string_view)> on_title;
  bool finished = false;
  std::function<void()> on_present;

  DisplayInfo info() override { return start_info; }
  void present(const ScreenImage& image) override;
  // What the presents and bells since the last flush drew is sent, as the
  // terminal host sends it whenever the program waits.
  void flush();
  void bell() override {
    ++bells;
    unsent_ = true;
  }
  std::string title;  // the last title set
  int titles = 0;
  void set_title(std::string_view text) override {
    title = text;
    ++titles;
    if (on_title) on_title(text);
  }
  void notify(std::string_view text, std::string_view body) override {
    notification_title = text;
    notification_body = body;
    ++notifications;
  }
  void finish(const ScreenImage& image) override;

  const Cell& cell(int row, int col) const {
    return cells[static_cast<std::size_t>((row - 1) * cols + col - 1)];
  }
  std::string row_text(int row) const;  // the row's bytes

 private:
  bool unsent_ = false;  // presented or rung since the last flush
};

class SimKeyboard : public Keyboard {
 public:
  explicit SimKeyboard(Host& host) : host_(host) {}
  void install_hook(KeyHook hook) override { hook_ = std::move(hook); }
  void remove_hook() override { hook_ = nullptr; }
  KeyboardBuffer& buffer() override { return buffer_; }
  // A key transition, as the keyboard thread of a real host delivers it.
  void deliver(const KeyEvent& key);

 private:
  Host& host_;
  KeyHook hook_;
  KeyboardBuffer buffer_;
};

struct ToneSegment {
  std::int64_t start;
  std::uint16_t divisor;
  std::uint32_t periods;
  friend bool operator==(const ToneSegment&, const ToneSegment&) = default;
};

class SimTones : public ToneOutput {
 public:
  std::vector<ToneSegment> segments;
  std::vector<std::int64_t> cuts;
  void tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) override {
    segments.push_back({start, divisor, periods});
  }
  void cut(std::int64_t at) override { cuts.push_back(at); }
};

class SimPrinter : public Printer {
 public:
  std::string printed;
  error::DeviceResult failure;  // what every write returns, nothing for a working printer
  int jobs_closed = 0;
  error::DeviceResult write(std::uint8_t byte) override;
  void close() override { ++jobs_closed; }
};

class SimStdIO : public StdIO {
 public:
  bool input_console = true, output_console = true;
  std::string input;  // the redirected standard input
  std::size_t input_pos = 0;
  std::string output;
  bool input_is_console() override { return input_console; }
  bool output_is_console() override { return output_console; }
  std::optional<std::uint8_t> read_byte() override;
  void write(std::string_view bytes) override { output.append(bytes); }
};

// A rig whose state a test script sets at virtual times.
class SimRig : public Rig {
 public:
  RigState current;
  std::string where = "127.0.0.1:4532";
  int reads = 0;  // calls of state()
  RigState state() override {
    ++reads;
    return current;
  }
  std::string_view address() const override { return where; }
};

class SimHost : public Host {
 public:
  SimHost();

  HwTime now() override { return now_; }
  LocalTime local_time() override;
  void wait(std::optional<HwTime> deadline) override;
  void wake() override { woken_.store(true, std::memory_order_release); }
  void start_up_over() override { ++start_up_overs; }
  std::int64_t utc_seconds() override { return (start_centis_ + now_ * 100 / TIMER_CLOCK_HZ) / 100; }
  Rig* rig() override { return rig_enabled_ ? &rig_ : nullptr; }
  ContactLog* contact_log() override { return contact_log_; }

  Display& display() override { return display_; }
  Keyboard& keyboard() override { return keyboard_; }
  ToneOutput& tones() override { return tones_; }
  Printer& printer() override { return printer_; }
  StdIO& stdio() override { return stdio_; }

  SimDisplay& sim_display() { return display_; }
  SimKeyboard& sim_keyboard() { return keyboard_; }
  SimTones& sim_tones() { return tones_; }
  SimPrinter& sim_printer() { return printer_; }
  SimStdIO& sim_stdio() { return stdio_; }

  // The calendar time at virtual time 0.
  void set_start_time(const LocalTime& t);
  // Runs `action` when virtual time reaches `at` (while the program waits).
  void at(HwTime at, std::function<void()> action);
  // Presses (and releases) a key at a virtual time.
  void press_at(HwTime at, const KeyEvent& key);
  // Follows the scripted rig from now on.
  SimRig& enable_rig() {
    rig_enabled_ = true;
    return rig_;
  }
  SimRig& sim_rig() { return rig_; }
  // The rig's state changes at a virtual time, as its thread would change
  // it: a new version, and the program woken.
  void rig_at(HwTime at, std::function<void(RigState&)> change);
  void set_contact_log(ContactLog* log) { contact_log_ = log; }
  // Called at the start of every wait, with the deadline.
  std::function<void(std::optional<HwTime>)> on_wait;
  // Virtual time beyond which a wait throws SimStalled (a run that never ends).
  HwTime time_limit = INT64_MAX;

  std::uint64_t waits = 0;
  int start_up_overs = 0;  // calls of start_up_over

 private:
  HwTime now_ = 0;
  std::atomic<bool> woken_{false};
  std::int64_t start_centis_ = 0;
  std::multimap<HwTime, std::function<void()>> script_;
  SimDisplay display_;
  SimKeyboard keyboard_;
  SimTones tones_;
  SimPrinter printer_;
  SimStdIO stdio_;
  SimRig rig_;
  bool rig_enabled_ = false;
  ContactLog* contact_log_ = nullptr;
};

// Seconds and ticks of virtual time.
inline constexpr HwTime sim_seconds(double s) {
  return static_cast<HwTime>(s * TIMER_CLOCK_HZ);
}

}  // namespace idm::host
