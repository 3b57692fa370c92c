// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/notifications.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/terminal/escape_codes.h"

namespace idm::host {

namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// The name in an XTVERSION answer: "kitty(0.26.5)", "WezTerm 20240203",
// "foot(1.16.2)", "ghostty 1.1.0", "iTerm2 3.5.0", "tmux 3.4", "XTerm(390)".
std::string version_name(std::string_view answer) {
  const auto end = answer.find_first_of("( ");
  return lower(answer.substr(0, end));
}

struct Known {
  std::string_view name;
  NotificationProtocol protocol;
};

// By XTVERSION name. Every other name (xterm, tmux, screen, VTE, konsole,
// ...) gets none: a multiplexer answers for itself and would not pass the
// sequence on.
constexpr std::array<Known, 5> BY_VERSION = {{
    {"kitty", NotificationProtocol::Kitty},
    {"foot", NotificationProtocol::Osc777},
    {"wezterm", NotificationProtocol::Osc777},
    {"ghostty", NotificationProtocol::Osc777},
    {"iterm2", NotificationProtocol::Osc9},
}};

bool set(const EnvLookup& env, const char* name) {
  const char* value = env(name);
  return value != nullptr && *value != '\0';
}

bool equals(const EnvLookup& env, const char* name, std::string_view want) {
  const char* value = env(name);
  return value != nullptr && std::string_view(value) == want;
}

NotificationProtocol by_environment(const EnvLookup& env) {
  // Inside a multiplexer the terminal outside is not the one spoken to.
  if (set(env, "TMUX") || set(env, "STY")) return NotificationProtocol::None;
  const char* term_value = env("TERM");
  const std::string term = term_value ? term_value : "";
  if (term.starts_with("screen") || term.starts_with("tmux")) return NotificationProtocol::None;
  // A TERM that names a terminal decides: the other variables may have been
  // inherited from the terminal that started this one.
  if (term == "xterm-kitty") return NotificationProtocol::Kitty;
  if (term == "foot" || term.starts_with("foot-")) return NotificationProtocol::Osc777;
  if (term.starts_with("rxvt-unicode")) return NotificationProtocol::Osc777;
  if (term == "wezterm") return NotificationProtocol::Osc777;
  if (term == "xterm-ghostty") return NotificationProtocol::Osc777;
  if (term.empty() || !(term == "xterm" || term.starts_with("xterm-"))) return NotificationProtocol::None;
  // A generic xterm TERM: the terminal's own variables.
  if (equals(env, "TERM_PROGRAM", "WezTerm") || set(env, "WEZTERM_PANE")) return NotificationProtocol::Osc777;
  if (equals(env, "TERM_PROGRAM", "ghostty")) return NotificationProtocol::Osc777;
  if (equals(env, "TERM_PROGRAM", "iTerm.app") || equals(env, "LC_TERMINAL", "iTerm2"))
    return NotificationProtocol::Osc9;
  if (set(env, "KITTY_WINDOW_ID")) return NotificationProtocol::Kitty;
  if (set(env, "WT_SESSION")) return NotificationProtocol::Osc777;
  return NotificationProtocol::None;
}

}  // namespace

NotificationProtocol notification_protocol(std::string_view terminal_version, const EnvLookup& env) {
  if (!terminal_version.empty()) {
    const std::string name = version_name(terminal_version);
    for (const Known& known : BY_VERSION)
      if (name == known.name) return known.protocol;
    return NotificationProtocol::None;
  }
  return by_environment(env);
}

std::string notification_sequence(NotificationProtocol protocol, std::string_view title,
                                  std::string_view body) {
  std::string out;
  switch (protocol) {
    case NotificationProtocol::None: break;
    // One id, so that a newer alert replaces an older one still on screen.
    case NotificationProtocol::Kitty: esc::kitty_notification(out, "idminder", title, body); break;
    case NotificationProtocol::Osc777: esc::osc777_notification(out, title, body); break;
    case NotificationProtocol::Osc9: esc::osc9_notification(out, title, body); break;
  }
  return out;
}

}  // namespace idm::host
