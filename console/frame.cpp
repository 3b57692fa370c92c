// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/frame.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace idm::console {

// Four hexadecimal digits on each side of the colon make nine characters; the tenth byte is for
// the terminator.
std::string format_place(Place place) {
  char text[10];
  std::snprintf(text, sizeof text, "%04X:%04X", place.segment, place.offset);
  return text;
}

std::string_view error_message(std::uint16_t code) {
  switch (code) {
    case error::ILLEGAL_FUNCTION_CALL: return "Illegal function call";
    case error::OUT_OF_MEMORY: return "Out of memory";
    case error::DEVICE_TIMEOUT: return "Device timeout";
    case error::DEVICE_FAULT: return "Device fault";
    case error::OUT_OF_PAPER: return "Out of paper";
    case error::DEVICE_IO_ERROR: return "Device I/O error";
    case error::INPUT_PAST_END: return "Input past end of file";
    case error::DEVICE_UNAVAILABLE: return "Device unavailable";
    case error::PERMISSION_DENIED: return "Permission denied";
    case error::BREAK: return "*Break*";
    case error::NEEDS_NEWER_SYSTEM: return "Requires DOS 2.10 or later";
    case error::START_FAILED: return "Error during run-time initialization";
    case error::START_OUT_OF_MEMORY: return "Out of memory";
    default: return "Unprintable error";
  }
}

Frame::Frame(host::Host& host) : host_(host) {}

// The program ends by throwing ProgramEnd, which unwinds to here from any depth, so the end
// sequence runs after an orderly end, an error or a break alike. The result is 0 in each of these
// cases.
int Frame::run(const std::function<void()>& program) {
  try {
    start_sequence();
    program();
    // The timer program never falls off its end; treat it as the orderly end.
    end_program();
  } catch (const ProgramEnd&) {
  }
  end_sequence();
  return 0;
}

void Frame::start_sequence() {
  // Step 3: the text screen takes the display over as it finds it.
  if (services_.screen_start) services_.screen_start();
  // Step 5: redirected standard input and output.
  input_redirected_ = !host_.stdio().input_is_console();
  // Both flags decide later whether key_prompt runs.
  output_redirected_ = !host_.stdio().output_is_console();
  // Step 7: the tone queue's storage.
  if (services_.tones_start) services_.tones_start();
  // Step 8: event slots reset, then the key trap installs its hook and poller.
  slots_ = {};
  queue_.clear();
  queue_changed();
  // Pollers are cleared before keys_start, so that those the key trap registers survive; one added
  // before the start sequence would be lost.
  pollers_.clear();
  wait_poller_ = nullptr;
  events_closed_ = false;
  if (services_.keys_start) services_.keys_start();
}

// The prompt comes before screen_end and keys_end because it still writes text and reads a key.
// ending_ is set first, so an error raised by one of these services throws without a second
// report.
void Frame::end_sequence() {
  ending_ = true;
  events_closed_ = true;                                                            // 1
  if (services_.files_end) services_.files_end();                                   // 2
  if (services_.tones_end) services_.tones_end();                                   // 3
  if (error_code_ != 0 && !input_redirected_ && !output_redirected_) key_prompt();  // 4
  if (services_.screen_end) services_.screen_end();                                 // 5
  if (services_.keys_end) services_.keys_end();                                     // 6
}

void Frame::key_prompt() {
  write_stdout("\r\nHit any key to return to system");
  // A short pause that lets a held key be released before the wait.
  const host::HwTime until = host_.now() + host::TIMER_CLOCK_HZ / 10;
  while (host_.now() < until) host_.wait(until);
  auto& buffer = host_.keyboard().buffer();
  // Drops whatever was typed before or during the pause, so only a fresh key ends the prompt.
  buffer.clear();
  while (!buffer.pop()) host_.wait(std::nullopt);
  write_stdout("\r\n");
}

void Frame::write_stdout(std::string_view text) {
  if (services_.write_stdout)
    services_.write_stdout(text);
  else
    host_.stdio().write(text);
}

void Frame::statement_work(Place place) {
  if (statement_observer_) statement_observer_(place);
  check_events();
}

void Frame::serve_events() {
  // Clears POLL and reads its old value in one step, so a request that arrives while the pollers
  // run sets it again and is served on a later call. Pollers run even once events are closed.
  if ((work_.fetch_and(static_cast<std::uint8_t>(~POLL), std::memory_order_acq_rel) & POLL) != 0)
    for (auto& poller : pollers_) poller();
  // At most one event is served per call; others stay queued.
  if (queue_.empty() || events_closed_) return;
  const int number = queue_.front();
  queue_.pop_front();
  queue_changed();
  EventSlot& s = slots_[static_cast<std::size_t>(number)];
  // Cleared before the handler runs, while the slot is Held: an occurrence during the handler is
  // recorded but not queued, and the return to On below queues it. The handler therefore never
  // interrupts itself.
  s.occurred = false;
  s.state = TrapState::Held;
  // A subroutine call: when the handler returns, the statement about to run
  // goes on, and the slot takes occurrences again.
  const Place resume = place_;
  // Runs a copy, so the handler may bind another one to its own slot while it is running.
  Handler handler = s.handler;
  handler();
  // The handler's own statements may move place_; an error after it must report the interrupted
  // statement.
  place_ = resume;
  set_trap_state(number, TrapState::On);
}

void Frame::wait_poll() {
  if (wait_poller_) wait_poller_();
}

bool Frame::add_poller(std::function<void()> poller) {
  if (pollers_.size() >= MAX_POLLERS) return false;
  pollers_.push_back(std::move(poller));
  return true;
}

// A number stands in the queue at most once, in the order of first arrival.
void Frame::enqueue(int number) {
  if (std::find(queue_.begin(), queue_.end(), number) == queue_.end()) queue_.push_back(number);
  queue_changed();
}

void Frame::dequeue(int number) {
  std::erase(queue_, number);
  queue_changed();
}

// Held takes the event out of the queue but keeps its occurrence, which is delivered when the slot
// goes back to On. Off forgets it.
void Frame::set_trap_state(int number, TrapState state) {
  EventSlot& s = slot(number);
  const TrapState before = s.state;
  s.state = state;
  switch (state) {
    case TrapState::On:
      if (before != TrapState::On && s.occurred && s.handler) enqueue(number);
      break;
    case TrapState::Off:
      s.occurred = false;
      dequeue(number);
      break;
    case TrapState::Held: dequeue(number); break;
  }
}

// Removing the handler leaves the occurrence recorded, so a handler bound later to a slot that is
// On gets it at once.
void Frame::bind_trap_handler(int number, Handler handler) {
  EventSlot& s = slot(number);
  s.handler = std::move(handler);
  if (!s.handler)
    dequeue(number);
  else if (s.state == TrapState::On && s.occurred)
    enqueue(number);
}

// Repeated occurrences merge into one until it is served, and a slot that is Off records none.
void Frame::record_occurrence(int number) {
  EventSlot& s = slot(number);
  if (s.state == TrapState::Off || s.occurred) return;
  s.occurred = true;
  if (s.state == TrapState::On && s.handler) enqueue(number);
}

// With the code at 0 the end sequence shows no key prompt.
void Frame::end_program() {
  error_code_ = 0;
  throw ProgramEnd{};
}

void Frame::raise_error(std::uint16_t code) {
  if (ending_) throw ProgramEnd{};  // no second report once the end has begun
  error_code_ = code;
  std::string report = "\r\n";
  report += error_message(code);
  // Codes from 0x9400 up are reported without a module and address.
  if (code < 0x9400) {
    report += " in module ";
    report += MODULE_NAME;
    report += " at address ";
    report += format_place(place_);
  }
  report += "\r\n";
  write_stdout(report);
  throw ProgramEnd{};
}

void Frame::break_end() {
  // Empties the typed keys before the report, and unlike raise_error gives no address.
  host_.keyboard().buffer().clear();
  error_code_ = error::BREAK;
  write_stdout("*Break*");
  throw ProgramEnd{};
}

}  // namespace idm::console
