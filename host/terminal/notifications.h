// SPDX-License-Identifier: GPL-3.0-or-later
// Which desktop-notification sequence, if any, a terminal accepts, told by
// its XTVERSION answer and the environment; and the sequences themselves.
// Pure: the terminal host supplies the answer and the environment.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace idm::host {

enum class NotificationProtocol {
  None,    // not known to accept any: nothing is sent
  Kitty,   // OSC 99, shown only while the window is unfocused
  Osc777,  // OSC 777 ; notify ; title ; body
  Osc9,    // OSC 9 ; text
};

// The value of an environment variable, or null when it is not set.
using EnvLookup = std::function<const char*(const char*)>;

// `terminal_version` is the text of the XTVERSION answer, empty when none
// came. An answer decides on its own; without one the environment does.
NotificationProtocol notification_protocol(std::string_view terminal_version, const EnvLookup& env);

// The bytes that post a notification; empty for None. Title and body are
// UTF-8 text, cleaned for the terminal as all text in a sequence is.
std::string notification_sequence(NotificationProtocol protocol, std::string_view title,
                                  std::string_view body);

}  // namespace idm::host
