// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/console.h"

namespace idm::console {

// Members are built in the order the struct declares them, so frame, screen and clock must stay
// ahead of the members that receive them.
Console::Console(host::Host& h)
    : host(h),
      frame(h),
      screen(frame, h),
      clock(h),
      tones(frame, h),
      keys(frame, h, screen, clock),
      input(frame, h, screen),
      attention(h),
      rig_watch(frame, h, screen, clock) {
  screen.set_before_bell([this] { tones.wait_until_stopped(); });
  ServiceActions actions;
  actions.screen_start = [this] { screen.start(); };
  actions.tones_start = [this] { tones.start(); };
  actions.keys_start = [this] { keys.start(); };
  actions.files_end = [this] {
    // The host returns a null pointer when there is no contact log.
    if (auto* log = host.contact_log()) log->finish();
  };
  actions.tones_end = [this] { tones.end(); };
  actions.screen_end = [this] { screen.end(); };
  actions.keys_end = [this] { keys.end(); };
  actions.write_stdout = [this](std::string_view text) {
    // Asked at each write, because the frame sets this flag only in its start sequence, after this
    // constructor has run.
    if (frame.output_redirected())
      host.stdio().write(text);
    else
      screen.write_console_text(text);
  };
  frame.set_services(std::move(actions));
}

}  // namespace idm::console
