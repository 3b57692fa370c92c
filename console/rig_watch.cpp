// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/rig_watch.h"

#include <cstdio>

namespace idm::console {

namespace {

// Holds the count until a transmission begins, logs when the first count began, and keeps a
// one-row picture of the rig's state on the screen. station_entered and hold_count first fetch the
// rig and log pointers, and a null pointer switches the matching work off. hold_count polls
// snapshots of the rig's state, and draw_status remembers the version it showed, so that later
// passes redraw the row when something changed.
constexpr std::string_view BY_THE_CLOCK = " - COUNTING BY THE CLOCK";

std::string frequency_and_mode(const host::RigState& s) {
  std::string out;
  if (s.hz > 0) {
    char text[32];
    // Whole-number division keeps every hertz without rounding: 14074000 gives 14 and 74000,
    // padded to "14.074000 MHz".
    std::snprintf(text, sizeof text, "%lld.%06lld MHz", static_cast<long long>(s.hz / 1'000'000),
                  static_cast<long long>(s.hz % 1'000'000));
    out += text;
  }
  if (!s.mode_name().empty()) {
    if (!out.empty()) out += "  ";
    out += s.mode_name();
  }
  return out;
}

}  // namespace

RigWatch::Status RigWatch::status_of(const host::RigState& s, std::string_view address, bool waiting) {
  using Link = host::RigState::Link;
  using Ptt = host::RigState::Ptt;
  const std::string at(address);
  // Every link state but Connected returns here, so frequency, mode and PTT appear just for a live
  // link. The texts that end in the clock notice carry the TROUBLE colour.
  switch (s.link) {
    case Link::Unreachable: return {"NO RIGCTLD AT " + at + std::string(BY_THE_CLOCK), TROUBLE};
    case Link::Lost: return {"RIG LOST" + std::string(BY_THE_CLOCK), TROUBLE};
    case Link::BadReply:
      return {"RIG GAVE AN ANSWER OUTSIDE THE PROTOCOL" + std::string(BY_THE_CLOCK), TROUBLE};
    case Link::Connecting:
      if (s.gave_up) return {"RIG: CONNECTING TO " + at + std::string(BY_THE_CLOCK), TROUBLE};
      return {"RIG: CONNECTING TO " + at, NORMAL};
    case Link::Connected: break;
  }
  std::string text = "RIG  " + frequency_and_mode(s);
  switch (s.ptt) {
    case Ptt::Unknown: break;
    case Ptt::Receive: text += "  RX"; break;
    case Ptt::Transmit: text += "  TX"; break;
    case Ptt::Unavailable: return {text + "  NO PTT FROM THE RIG" + std::string(BY_THE_CLOCK), TROUBLE};
    case Ptt::Failed: return {text + "  PTT UNREADABLE" + std::string(BY_THE_CLOCK), TROUBLE};
  }
  if (waiting) return {text + "  " + std::string(WAITING_TEXT), WAITING};
  return {text, NORMAL};
}

void RigWatch::bind() {
  // Null is a valid answer for both pointers, so a flag of its own records that the host was
  // asked.
  if (bound_) return;
  bound_ = true;
  rig_ = host_.rig();
  log_ = host_.contact_log();
}

void RigWatch::station_entered(std::string_view my_call, std::string_view other_call,
                               std::string_view other_name) {
  bind();
  if (log_ != nullptr) log_->station(my_call, other_call, other_name);
}

void RigWatch::count_started(std::int64_t utc) {
  // Later cycles come here again, but the log gets the start of the first count alone.
  if (counted_) return;
  counted_ = true;
  if (log_ != nullptr) log_->count_started(utc);
}

void RigWatch::hold_count() {
  bind();
  if (rig_ == nullptr) {
    if (log_ != nullptr) count_started(host_.utc_seconds());
    return;
  }
  host::RigState s = rig_->state();
  // Comparing the number of transmissions also catches one that began and ended between two looks
  // at the rig.
  const std::uint32_t seen = s.transmissions;
  // The main screen was just drawn afresh: the status row with it.
  bool drawn = false;
  while (s.holds_count() && s.transmissions == seen) {
    if (!drawn || s.version != shown_version_) draw_status(s, true);
    drawn = true;
    frame_.wait_poll();
    // Leaves shown_waiting_ set, so the next refresh_status replaces the waiting text even if the
    // rig has not changed.
    if (frame_.queued_count() > 0) return;  // F1
    // Woken by the rig's every change and by every key, and once a second
    // for the time of day.
    host_.wait(next_second());
    draw_time();
    s = rig_->state();
  }
  // False when the wait ended, or was not needed, without a transmission; the count then starts at
  // the present time. A negative start time falls back to the present as well.
  const bool by_transmission = s.ptt == host::RigState::Ptt::Transmit || s.transmissions != seen;
  count_started(by_transmission && s.last_tx_start_utc >= 0 ? s.last_tx_start_utc : host_.utc_seconds());
  draw_status(s, false);
}

void RigWatch::refresh_status() {
  const host::RigState s = rig_->state();
  if (shown_ && s.version == shown_version_ && !shown_waiting_) return;
  draw_status(s, false);
}

void RigWatch::draw_status(const host::RigState& s, bool waiting) {
  const Status status = status_of(s, rig_->address(), waiting);
  const int cols = screen_.cols();
  std::string row(static_cast<std::size_t>(cols), ' ');
  const std::string text = status.text.substr(0, static_cast<std::size_t>(cols));
  // Centres the text: 11 characters on 40 columns give 20 - 5 = 15 blanks, and the text starts in
  // column 16. The whole blank row written after it is cut at the right edge by write_cells.
  const std::size_t col = static_cast<std::size_t>(cols) / 2 - text.size() / 2;
  screen_.write_cells(STATUS_ROW, 1, row.substr(0, col), 0x07);
  screen_.write_cells(STATUS_ROW, static_cast<int>(col) + 1, text, status.attribute);
  screen_.write_cells(STATUS_ROW, static_cast<int>(col + text.size()) + 1, row, 0x07);
  shown_ = true;
  shown_version_ = s.version;
  shown_waiting_ = waiting;
}

void RigWatch::draw_time() {
  // Where each pass writes it, in the same colours.
  screen_.write_cells(19, 50, clock_.time_text(), 0x4F);
}

host::HwTime RigWatch::next_second() {
  // The time text turns over at the half second (it is rounded).
  const int hundredths = host_.local_time().hundredths;
  // At 30 hundredths 20 are left, at 70 there are 80. At exactly 50 the result is 0, which becomes
  // a full second so that the wait is not empty.
  const int left = (150 - hundredths) % 100;
  return host_.now() + (left == 0 ? 100 : left) * host::TIMER_CLOCK_HZ / 100;
}

}  // namespace idm::console
