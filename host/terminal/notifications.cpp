#include "host/terminal/notifications.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "host/cp437.h"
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

// Drops every byte that could end the string or start a control function,
// and stops at MAX_NOTIFICATION_TEXT without cutting a character.
std::string clean(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || i + n > utf8.size()) {  // a stray continuation byte or a cut character
      ++i;
      continue;
    }
    bool valid = true;
    for (std::size_t k = 1; k < n; ++k)
      valid = valid && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    // U+0080 to U+009F are the C1 controls, ST among them.
    const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    const bool control = n == 1 && (b < 0x20 || b == 0x7F);
    if (valid && !c1 && !control) {
      if (out.size() + n > MAX_NOTIFICATION_TEXT) break;
      out.append(utf8.substr(i, n));
    }
    i += valid ? n : 1;
  }
  return out;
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
  const std::string t = clean(title), b = clean(body);
  std::string out;
  switch (protocol) {
    case NotificationProtocol::None: break;
    case NotificationProtocol::Kitty:
      // Title first, held back (d=0) until the body completes it; one id, so
      // a newer alert replaces an older one still on screen.
      out.append(esc::KITTY_NOTIFY).append("i=idminder:d=0:o=unfocused;").append(t).append(esc::ST);
      out.append(esc::KITTY_NOTIFY).append("i=idminder:d=1:o=unfocused:p=body;").append(b).append(esc::ST);
      break;
    case NotificationProtocol::Osc777: {
      // The title ends at the first ';'.
      std::string safe_title = t;
      std::replace(safe_title.begin(), safe_title.end(), ';', ',');
      out.append(esc::OSC777_NOTIFY).append(safe_title).append(";").append(b).append(esc::ST);
      break;
    }
    case NotificationProtocol::Osc9:
      out.append(esc::OSC9_NOTIFY).append(t).append(": ").append(b).append(esc::ST);
      break;
  }
  return out;
}

std::string printable_utf8(std::string_view cp437_text) {
  // Blanks around an answer are how it was typed, not part of the name: in a
  // title they would show as a double gap before the separator.
  const auto first = cp437_text.find_first_not_of(' ');
  cp437_text = first == std::string_view::npos
                   ? std::string_view{}
                   : cp437_text.substr(first, cp437_text.find_last_not_of(' ') - first + 1);
  std::string out;
  for (char ch : cp437_text) {
    const auto byte = static_cast<std::uint8_t>(ch);
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte < 0x80)
      out += ch;
    else
      out += cp437::to_utf8(byte);
  }
  return out;
}

}  // namespace idm::host
