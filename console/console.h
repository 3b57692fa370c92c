// SPDX-License-Identifier: GPL-3.0-or-later
// The console services put together on one host, plugged into the frame.
#pragma once

#include <functional>

#include "console/attention.h"
#include "console/clock.h"
#include "console/frame.h"
#include "console/key_trap.h"
#include "console/line_input.h"
#include "console/rig_watch.h"
#include "console/text_screen.h"
#include "console/tone_player.h"
#include "host/host.h"

namespace idm::console {

struct Console {
  explicit Console(host::Host& host);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Runs the program inside the frame; returns the exit code (always 0).
  int run(const std::function<void()>& program) { return frame.run(program); }

  host::Host& host;
  Frame frame;
  TextScreen screen;
  Clock clock;
  TonePlayer tones;
  KeyTrap keys;
  LineInput input;
  Attention attention;
  RigWatch rig_watch;
};

}  // namespace idm::console
