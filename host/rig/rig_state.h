// SPDX-License-Identifier: GPL-3.0-or-later
// What the program knows of the station's rig at one moment: a plain value,
// copied out of whatever follows the rig, so the program thread reads it
// without holding anything.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace idm::host {

struct RigState {
  enum class Link : std::uint8_t {
    Connecting,   // the first try
    Connected,    // answers come
    Unreachable,  // nothing listens at the address (tried again every few seconds)
    Lost,         // the connection broke or an answer took too long (and the tries since found nobody)
    BadReply,     // an answer that is not the protocol's
  };
  enum class Ptt : std::uint8_t {
    Unknown,  // not read on this connection yet
    Receive,
    Transmit,
    Unavailable,  // the rig gives no PTT state: for the rest of the run
    Failed,       // the last reading was an error
  };
  Link link = Link::Connecting;
  Ptt ptt = Ptt::Unknown;
  std::int64_t hz = 0;          // 0 while unknown
  std::array<char, 16> mode{};  // Hamlib's name, NUL-terminated; empty while unknown
  // Frequency and mode as they were when the first transmission began (or
  // the latest, while none has).
  std::int64_t contact_hz = 0;
  std::array<char, 16> contact_mode{};
  std::uint32_t transmissions = 0;      // starts of a transmission seen
  std::int64_t first_tx_utc = -1;       // seconds since 1970, UTC; -1: none yet
  std::int64_t last_tx_start_utc = -1;  // the start of the latest transmission
  std::int64_t last_tx_end_utc = -1;    // the end of the last transmission that ended
  // The first connection failed or broke once: from then on an unknown PTT
  // never holds a count (only a reading of "receive" does).
  bool gave_up = false;
  std::uint64_t version = 0;  // changes whenever anything above does

  friend bool operator==(const RigState&, const RigState&) = default;

  std::string_view mode_name() const { return std::string_view(mode.data()); }
  std::string_view contact_mode_name() const { return std::string_view(contact_mode.data()); }
  // A rig that says "receive", or one whose first answer is still to come:
  // a count waits for its transmission. Every failure counts by the clock.
  bool holds_count() const {
    return ptt == Ptt::Receive ||
           (ptt == Ptt::Unknown && (link == Link::Connecting || link == Link::Connected) &&
            transmissions == 0 && !gave_up);
  }
};

}  // namespace idm::host
