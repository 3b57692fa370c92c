// SPDX-License-Identifier: GPL-3.0-or-later
// The platform layer: what the console services need from the machine they
// run on. Two implementations exist: the terminal host (real terminal, real
// clock, ALSA sound) and the simulated host (virtual time, cells in memory).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/cell.h"
#include "host/cp437.h"
#include "host/error_codes.h"
#include "host/key_event.h"
#include "host/keyboard_buffer.h"
#include "host/rig/rig_state.h"

namespace idm::host {

// Time on the host's monotonic clock, in periods of the 1,193,180 Hz timer
// clock, counted from host start. Every timing rule of the console services
// (clock ticks, player periods) is a whole number of these.
using HwTime = std::int64_t;
inline constexpr std::int64_t TIMER_CLOCK_HZ = 1'193'180;
// The tone player's period: 2,048 timer clock periods (1.716 ms), exactly
// 32 per clock tick.
inline constexpr HwTime PLAYER_PERIOD = 2'048;

// The picture's layout: 25 rows, of which rows 1 to 24 scroll and the last
// never does.
inline constexpr int PICTURE_ROWS = 25;
inline constexpr int SCROLL_BOTTOM = PICTURE_ROWS - 1;

struct LocalTime {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

enum class CursorShape : std::uint8_t { Hidden, Line, HalfBlock };

// Columns first to last (1-based) of one row.
struct ColumnSpan {
  std::uint8_t first = 0, last = 0;
};

// What the display is asked to show: the cell grid, the cursor, and how many
// times rows 1 .. rows-1 scrolled up by one since the previous present.
struct ScreenImage {
  int rows = 25;
  int cols = 80;
  const Cell* cells = nullptr;  // rows * cols, row major
  int cursor_row = 1;           // 1-based
  int cursor_col = 1;           // 1-based, cols + 1 means past the edge
  CursorShape cursor = CursorShape::Hidden;
  int scrolled = 0;
  // The background of the whole window outside the picture, set by a clear.
  std::uint8_t window_attr = 0x07;
  // A clear happened since the previous present: the display repaints all
  // of the picture and the window around it, whatever it showed before.
  bool cleared = false;
  // Bit r set: row r has cells that changed since the previous present.
  // Rows not marked are the same as last time, so the display need not look
  // at them.
  std::uint32_t dirty_rows = ALL_ROWS;
  static constexpr std::uint32_t ALL_ROWS = 0xFFFFFFFEu;
  // For each marked row r, dirty_spans[r] holds the columns that changed in
  // it; the cells outside are the same as last time. Null: any cell of a
  // marked row may have changed.
  const ColumnSpan* dirty_spans = nullptr;
};

struct DisplayInfo {
  int rows = 25;  // text rows the display has (at least 25 when larger)
  int cols = 80;  // 80, or 40 on a narrow display
  int cursor_row = 1;
  int cursor_col = 1;
};

// Presents held back by the program, for a display to draw together: the
// cells they mark keep what they held when presented until draw_held() has
// run, which presents them as one image.
class HeldPresents {
 public:
  virtual void draw_held() = 0;

 protected:
  ~HeldPresents() = default;
};

class Display {
 public:
  virtual ~Display() = default;
  virtual DisplayInfo info() = 0;
  // Brings the display up to date: the picture is on the display by the
  // time the program next waits (the terminal sends it then, in one write).
  virtual void present(const ScreenImage& image) = 0;
  // Offers to draw the program's held presents later, together, before it
  // sends anything else: true when the display takes the offer and will
  // call draw_held() (at the latest when the program next waits); false
  // when they must be presented now. Drawing them together must send the
  // bytes that presenting each at once sends.
  virtual bool hold(HeldPresents& /*source*/) { return false; }
  virtual void bell() = 0;
  // The window title, where the display has one the program may set (a
  // display without one ignores it).
  virtual void set_title(std::string_view /*text*/) {}
  // A desktop notification with a UTF-8 title and body, posted only on a
  // terminal known to accept one.
  virtual void notify(std::string_view /*title*/, std::string_view /*body*/) {}
  // Program end: cursor shown at the image's cursor in the shape found at
  // start, colours reset, the picture left in place.
  virtual void finish(const ScreenImage& image) = 0;
};

// Receives every key transition, on whatever thread the keyboard runs.
// Returns true when the key was consumed; otherwise the host stores it in
// the keyboard buffer. After the hook (and the buffer) have seen a key, the
// host wakes the program's wait: a hook itself never needs to.
using KeyHook = std::function<bool(const KeyEvent&)>;

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  virtual void install_hook(KeyHook hook) = 0;
  virtual void remove_hook() = 0;
  virtual KeyboardBuffer& buffer() = 0;
};

// The tone generator as a schedule of square-wave segments on the grid of
// player periods (2,048 timer clock periods each, counted from host start).
// It reports no error, by design: a sound device that fails is given up in
// silence, as an alert must never stop the timer.
class ToneOutput {
 public:
  virtual ~ToneOutput() = default;
  // A tone of TIMER_CLOCK_HZ / divisor Hz from player period `start` for
  // `periods` periods. Segments arrive in order; a segment starting where
  // the previous one ended continues the wave without a break.
  virtual void tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) = 0;
  // The speaker goes off at player period `at`; later segments are dropped.
  virtual void cut(std::int64_t at) = 0;
};

class Printer {
 public:
  virtual ~Printer() = default;
  virtual error::DeviceResult write(std::uint8_t byte) = 0;
  virtual void close() = 0;
};

class StdIO {
 public:
  virtual ~StdIO() = default;
  virtual bool input_is_console() = 0;
  virtual bool output_is_console() = 0;
  // Next byte of the standard input, or nothing at its end.
  virtual std::optional<std::uint8_t> read_byte() = 0;
  virtual void write(std::string_view bytes) = 0;
};

// The station's rig, followed on a thread of its own: any thread may ask.
class Rig {
 public:
  virtual ~Rig() = default;
  virtual RigState state() = 0;
  // HOST:PORT, for the status line.
  virtual std::string_view address() const = 0;
};

// The contact's log entry, written once when the program ends, whichever
// way it ends and on whichever thread. Any thread.
class ContactLog {
 public:
  virtual ~ContactLog() = default;
  // The answers of station entry, as the screen shows them.
  virtual void station(std::string_view my_call, std::string_view other_call,
                       std::string_view other_name) = 0;
  // The first count began, by a transmission or by the clock (UTC seconds).
  virtual void count_started(std::int64_t utc) = 0;
  // Writes the record (the first call only).
  virtual void finish() = 0;
  // If that failed: the message and the record on standard error, once;
  // called when the terminal has been given back, so that they can be read.
  virtual void tell_failure() {}
};

class Host {
 public:
  virtual ~Host() = default;
  virtual HwTime now() = 0;
  virtual LocalTime local_time() = 0;
  // Blocks the program thread until wake() has been called since the last
  // wait returned, or until `deadline` (never, when empty) has passed.
  virtual void wait(std::optional<HwTime> deadline) = 0;
  // Any thread: ends the current or the next wait.
  virtual void wake() = 0;
  // The program thread, once: start-up is over and the first timed pause
  // begins; memory only start-up used can go.
  virtual void start_up_over() {}
  // The calendar time in UTC, seconds since 1970 (the log's times).
  virtual std::int64_t utc_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }
  // The rig followed (--rig) and the contact's log (--log), where there are.
  virtual Rig* rig() { return nullptr; }
  virtual ContactLog* contact_log() { return nullptr; }
  // The program thread: whether the process was stopped and continued since
  // the last call (time passed that the program could not see). Only
  // looked at after a timed wait ended late.
  virtual bool take_continued() { return false; }

  virtual Display& display() = 0;
  virtual Keyboard& keyboard() = 0;
  virtual ToneOutput& tones() = 0;
  virtual Printer& printer() = 0;
  virtual StdIO& stdio() = 0;
};

}  // namespace idm::host
