// SPDX-License-Identifier: GPL-3.0-or-later
// The alert beyond the screen and the speaker: the terminal's bell, a
// desktop notification and the window title, so that the ID reaches an
// operator who is looking at another window, tab or machine.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"

namespace idm::console {

class Attention {
 public:
  explicit Attention(host::Host& host) : host_(host) {}

  // Off: nothing is rung, posted or titled.
  void set_enabled(bool enabled) { enabled_ = enabled; }

  // Every pass of the countdown. The title is written only when its
  // minutes figure changes, so a pass costs a comparison, made inline.
  void countdown_pass(float seconds_left, const std::string& other_call) {
    if (enabled_ && title_minutes(seconds_left) != title_figure_) retitle(seconds_left, other_call);
  }
  // "ID NOW" stands on the screen: one bell, the notification, the title.
  void id_now(const std::string& my_call, const std::string& other_call, const std::string& other_name);

  // The title's figure: the whole minutes left, rounded down, so "ID in
  // 9 min" means at least nine minutes; 0 in the last minute ("<1").
  static int title_minutes(float seconds_left) {
    if (!(seconds_left >= 60.0f)) return 0;
    return static_cast<int>(seconds_left / 60.0f);
  }
  // The texts, UTF-8, from the code page 437 station strings.
  static std::string countdown_title(int minutes, std::string_view other_call);
  static std::string alert_title(std::string_view other_call);
  static std::string notification_body(std::string_view my_call, std::string_view other_call,
                                       std::string_view other_name);
  static constexpr std::string_view NOTIFICATION_TITLE = "IDMINDER";

 private:
  [[gnu::noinline, gnu::cold]] void retitle(float seconds_left, const std::string& other_call);

  host::Host& host_;
  bool enabled_ = true;
  int title_figure_ = -1;  // the figure in the title, -1 when it shows none
  std::string title_;      // the countdown's title, built in place
};

}  // namespace idm::console
