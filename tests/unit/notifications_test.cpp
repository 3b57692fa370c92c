// SPDX-License-Identifier: GPL-3.0-or-later
// Which terminals get a notification sequence, and what it holds.
#include "host/terminal/notifications.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "host/cp437.h"
#include "host/terminal/title_encoding.h"

namespace idm::host {
namespace {

using P = NotificationProtocol;
using Env = std::map<std::string, std::string>;

P decide(std::string_view version, const Env& env) {
  return notification_protocol(version, [&](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
}

TEST(Notifier, ByXtversionAnswer) {
  const struct {
    const char* answer;
    P protocol;
  } cases[] = {
      {"kitty(0.26.5)", P::Kitty},
      {"foot(1.16.2)", P::Osc777},
      {"WezTerm 20240203-110809-5046fc22", P::Osc777},
      {"ghostty 1.1.3", P::Osc777},
      {"iTerm2 3.5.4", P::Osc9},
      {"XTerm(390)", P::None},
      {"tmux 3.4", P::None},  // a multiplexer answers for itself
      {"VTE(7600)", P::None},
      {"Konsole 24.02", P::None},
      {"kittyish(1.0)", P::None},
      {"libvterm", P::None},
  };
  // The environment says kitty: an answer still decides alone.
  const Env kitty_env = {{"TERM", "xterm-kitty"}, {"KITTY_WINDOW_ID", "1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(decide(c.answer, kitty_env), c.protocol);
    EXPECT_EQ(decide(c.answer, {}), c.protocol);
  }
}

TEST(Notifier, ByEnvironmentWithoutAnAnswer) {
  const struct {
    Env env;
    P protocol;
  } cases[] = {
      {{}, P::None},
      {{{"TERM", "linux"}}, P::None},
      {{{"TERM", "xterm-256color"}}, P::None},
      {{{"TERM", "xterm-kitty"}}, P::Kitty},
      {{{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", "3"}}, P::Kitty},
      {{{"TERM", "foot"}}, P::Osc777},
      {{{"TERM", "foot-extra"}}, P::Osc777},
      {{{"TERM", "rxvt-unicode-256color"}}, P::Osc777},
      {{{"TERM", "wezterm"}}, P::Osc777},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "WezTerm"}}, P::Osc777},
      {{{"TERM", "xterm-256color"}, {"WEZTERM_PANE", "0"}}, P::Osc777},
      {{{"TERM", "xterm-ghostty"}}, P::Osc777},
      {{{"TERM", "xterm-256color"}, {"TERM_PROGRAM", "iTerm.app"}}, P::Osc9},
      {{{"TERM", "xterm-256color"}, {"WT_SESSION", "0b5e"}}, P::Osc777},
      // Inside tmux or screen the sequence would not reach the terminal.
      {{{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "3"}}, P::None},
      {{{"TERM", "screen"}, {"WT_SESSION", "0b5e"}}, P::None},
      {{{"TERM", "xterm-kitty"}, {"TMUX", "/tmp/tmux-0/default,1,0"}}, P::None},
      {{{"TERM", "xterm-kitty"}, {"STY", "1.pts-0.host"}}, P::None},
      // A TERM naming another terminal wins over variables inherited from
      // the terminal that started it.
      {{{"TERM", "alacritty"}, {"KITTY_WINDOW_ID", "3"}}, P::None},
      {{{"TERM", "st-256color"}, {"TERM_PROGRAM", "WezTerm"}}, P::None},
      {{{"TERM", "linux"}, {"WT_SESSION", "0b5e"}}, P::None},
      {{{"TERM", "xterm-256color"}, {"KITTY_WINDOW_ID", ""}}, P::None},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(decide("", c.env), c.protocol);
  }
}

TEST(Notifier, Sequences) {
  const std::string body = "ID NOW: identify as W1AW (QSO with K2ABC, BOB)";
  EXPECT_EQ(notification_sequence(P::None, "IDMINDER", body), "");
  EXPECT_EQ(notification_sequence(P::Kitty, "IDMINDER", body),
            "\x1b]99;i=idminder:d=0:o=unfocused;IDMINDER\x1b\\"
            "\x1b]99;i=idminder:d=1:o=unfocused:p=body;" +
                body + "\x1b\\");
  EXPECT_EQ(notification_sequence(P::Osc777, "IDMINDER", body),
            "\x1b]777;notify;IDMINDER;" + body + "\x1b\\");
  EXPECT_EQ(notification_sequence(P::Osc9, "IDMINDER", body), "\x1b]9;IDMINDER: " + body + "\x1b\\");
  // The title of OSC 777 ends at its first semicolon.
  EXPECT_EQ(notification_sequence(P::Osc777, "A;B", "c;d"), "\x1b]777;notify;A,B;c;d\x1b\\");
}

TEST(Notifier, NothingInTheTextEndsOrBreaksTheSequence) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"K2\x1b\\ABC", "K2\\ABC"},  // ESC
      {"K2\aABC", "K2ABC"},        // BEL
      {"K2\x9c"
       "ABC",
       "K2ABC"},  // a lone C1 ST byte is no UTF-8
      {"K2\xc2\x9c"
       "ABC",
       "K2ABC"},  // ST as a UTF-8 character
      {"K2\xc2\x85"
       "ABC",
       "K2ABC"},                         // NEL, another C1 control
      {"K2\x7f\r\n\tABC", "K2ABC"},      // DEL and C0
      {"\xc3\x89MILE", "\xc3\x89MILE"},  // É stays
      {"\xe2\x82\xac", "\xe2\x82\xac"},  // € stays
      {"AB\xe2\x82", "AB"},              // a cut character goes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(notification_sequence(P::Osc9, "T", c.in), "\x1b]9;T: " + c.out + "\x1b\\");
  }
  // kitty takes at most 2048 bytes of payload; a long text is cut at a
  // whole character.
  const std::string long_body = std::string(2047, 'A') + "\xc3\x89";
  EXPECT_EQ(notification_sequence(P::Osc9, "T", long_body), "\x1b]9;T: " + std::string(2047, 'A') + "\x1b\\");
}

TEST(CodePage437, TextAsUtf8) {
  EXPECT_EQ(cp437::text_to_utf8("W1AW/P"), "W1AW/P");
  EXPECT_EQ(cp437::text_to_utf8("JO ANN"), "JO ANN");
  EXPECT_EQ(cp437::text_to_utf8("\x90MILE"), "\xc3\x89MILE");  // cp437 0x90 is É
  EXPECT_EQ(cp437::text_to_utf8(std::string("A\x00\x01\x1b\x7f"
                                            "B",
                                            6)),
            "AB");
}

}  // namespace
}  // namespace idm::host

namespace idm::host {
namespace {

// A terminal whose locale is not UTF-8 gets its window title in plain ASCII.
TEST(TitleEncoding, PlainAsciiOutsideUtf8) {
  struct Case {
    const char* text;
    bool utf8;
    const char* sent;
  };
  for (const Case c :
       {Case{"IDMINDER \xC2\xB7 W1AW", true, "IDMINDER \xC2\xB7 W1AW"},
        Case{"IDMINDER \xC2\xB7 W1AW", false, "IDMINDER - W1AW"},
        Case{"Jos\xC3\xA9 \xE2\x94\x80\xF0\x9F\x93\xBB", false, "Jos? ??"}, Case{"", false, ""}}) {
    EXPECT_EQ(title_for_terminal(c.text, c.utf8), c.sent) << c.text;
  }
}

}  // namespace
}  // namespace idm::host
