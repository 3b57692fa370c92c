// SPDX-License-Identifier: GPL-3.0-or-later
// The count that follows the station's transmitter (--rig), and the
// contact's times for the log (--log): a service beyond the countdown's own
// statements, which call it at two places. After the date of each cycle the
// count is held while the rig receives, until a transmission begins; every
// pass brings the status row up to date. Without a rig or a log it does
// nothing at either place but test a pointer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/clock.h"
#include "console/frame.h"
#include "console/text_screen.h"
#include "host/host.h"

namespace idm::console {

class RigWatch {
 public:
  // A row of the main screen that its picture leaves empty.
  static constexpr int STATUS_ROW = 24;
  static constexpr std::uint8_t NORMAL = 0x0B, WAITING = 0x0E, TROUBLE = 0x0C;
  static constexpr std::string_view WAITING_TEXT = "WAITING FOR TRANSMISSION";

  RigWatch(Frame& frame, host::Host& host, TextScreen& screen, Clock& clock)
      : frame_(frame), host_(host), screen_(screen), clock_(clock) {}

  // Station entry is over: the answers, as the screen shows them, for the log.
  void station_entered(std::string_view my_call, std::string_view other_call, std::string_view other_name);

  // After the date of a cycle: returns when the count may run. With a rig
  // that says "receive" it waits for a transmission to begin, with the time
  // of day running; F1 ends the wait (the check before the next statement
  // then acts on it). Every failure of the rig lets the count run at once.
  void hold_count();

  // After the time of each pass: the status row, when the rig changed.
  void pass_shown() {
    if (rig_ != nullptr) refresh_status();
  }

  // The status row's text and colours for a state of the rig.
  struct Status {
    std::string text;
    std::uint8_t attribute;
  };
  static Status status_of(const host::RigState& state, std::string_view address, bool waiting);

 private:
  void bind();
  void refresh_status();
  void draw_status(const host::RigState& state, bool waiting);
  void draw_time();
  host::HwTime next_second();
  void count_started(std::int64_t utc);

  Frame& frame_;
  host::Host& host_;
  TextScreen& screen_;
  Clock& clock_;
  bool bound_ = false;
  host::Rig* rig_ = nullptr;
  host::ContactLog* log_ = nullptr;
  bool counted_ = false;  // the first count began
  std::uint64_t shown_version_ = 0;
  bool shown_ = false, shown_waiting_ = false;
};

}  // namespace idm::console
