// SPDX-License-Identifier: GPL-3.0-or-later
// The program frame: the start and end sequences around the timer program,
// the event machinery that turns trapped events into handler calls between
// statements, and the three ends (orderly, run-time error, break).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/error_codes.h"
#include "host/host.h"

namespace idm::console {

enum class TrapState : std::uint8_t { Off, On, Held };

using Handler = std::function<void()>;

struct EventSlot {
  TrapState state = TrapState::Off;
  bool occurred = false;
  Handler handler;
};

// Where a statement stands in the program's code: shown in error reports as
// four and four upper-case hexadecimal digits.
struct Place {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
  friend bool operator==(const Place&, const Place&) = default;
};
std::string format_place(Place place);

// Run-time error codes and the codes of the other ends.
namespace error = host::error;
std::string_view error_message(std::uint16_t code);

// Thrown by the three ends to unwind the program to the frame.
struct ProgramEnd {};

// The hooks through which the console services plug into the frame's start
// and end sequences. Any of them may be left empty.
struct ServiceActions {
  std::function<void()> screen_start;  // start step 3
  std::function<void()> tones_start;   // start step 7
  std::function<void()> keys_start;    // start step 8
  std::function<void()> files_end;     // end step 2
  std::function<void()> tones_end;     // end step 3
  std::function<void()> screen_end;    // end step 5
  std::function<void()> keys_end;      // end step 6
  // Writes to the standard output: the console's own text path when the
  // output is the console, the redirected output otherwise.
  std::function<void(std::string_view)> write_stdout;
};

class Frame {
 public:
  static constexpr int SLOT_COUNT = 32;  // key numbers 0 to 31
  static constexpr std::size_t MAX_POLLERS = 7;
  static constexpr std::string_view MODULE_NAME = "IDMINDER";

  explicit Frame(host::Host& host);

  host::Host& host() { return host_; }
  void set_services(ServiceActions actions) { services_ = std::move(actions); }

  // Runs the start sequence, the program and the end sequence. Returns the
  // exit code, which is 0 on every end.
  int run(const std::function<void()>& program);

  // Before every statement: marks its place and serves pending events.
  // Inline and small, as it comes before every statement: with nothing
  // pending it is a store, a load and a test.
  void statement(Place place) {
    place_ = place;
    if (work_.load(std::memory_order_acquire) != 0) statement_work(place);
  }
  // Tests and benchmarks: called at every statement boundary, before its
  // check. While one is set every statement takes the slow way.
  void set_statement_observer(std::function<void(Place)> observer) {
    statement_observer_ = std::move(observer);
    queue_changed();
  }
  Place place() const { return place_; }

  void check_events() {
    if ((work_.load(std::memory_order_acquire) & POLL) != 0 || !queue_.empty()) serve_events();
  }
  void wait_poll();

  // Event sources.
  // False when the list of MAX_POLLERS is full; the poller is not added.
  [[nodiscard]] bool add_poller(std::function<void()> poller);
  void set_wait_poller(std::function<void()> poller) { wait_poller_ = std::move(poller); }
  // Any thread: asks for the pollers to run at the next check.
  void request_poll() { work_.fetch_or(POLL, std::memory_order_release); }

  // Slot operations.
  EventSlot& slot(int number) { return slots_.at(static_cast<std::size_t>(number)); }
  void set_trap_state(int number, TrapState state);
  void bind_trap_handler(int number, Handler handler);
  void record_occurrence(int number);
  std::size_t queued_count() const { return queue_.size(); }

  // The three ends. None returns.
  [[noreturn]] void end_program();
  [[noreturn]] void raise_error(std::uint16_t code);
  [[noreturn]] void break_end();

  std::uint16_t error_code() const { return error_code_; }
  bool input_redirected() const { return input_redirected_; }
  bool output_redirected() const { return output_redirected_; }

 private:
  void serve_events();
  // Out of the way of the pass's code: it runs at a statement only when an
  // event came.
  [[gnu::cold]] void statement_work(Place place);
  void queue_changed() {
    if (statement_observer_ || !queue_.empty())
      work_.fetch_or(QUEUED, std::memory_order_relaxed);
    else
      work_.fetch_and(static_cast<std::uint8_t>(~QUEUED), std::memory_order_relaxed);
  }
  void start_sequence();
  void end_sequence();
  void key_prompt();
  void enqueue(int number);
  void dequeue(int number);
  void write_stdout(std::string_view text);

  host::Host& host_;
  ServiceActions services_;
  Place place_{};
  std::array<EventSlot, SLOT_COUNT> slots_{};
  std::deque<int> queue_;
  std::vector<std::function<void()>> pollers_;
  std::function<void()> wait_poller_;
  std::function<void(Place)> statement_observer_;
  // What a statement has to do before it runs, in one byte that the check
  // loads once: poll the event sources (any thread asks), serve queued
  // events or call the observer (the program thread's own).
  static constexpr std::uint8_t POLL = 1, QUEUED = 2;
  std::atomic<std::uint8_t> work_{0};
  bool events_closed_ = false;
  bool ending_ = false;
  std::uint16_t error_code_ = 0;
  bool input_redirected_ = false;
  bool output_redirected_ = false;
};

}  // namespace idm::console
