// SPDX-License-Identifier: GPL-3.0-or-later
// Key sequences read from the system's terminfo entries (Debian's
// ncurses-base and ncurses-term), through the parser.
#include "host/input/terminfo_keys.h"

#include <gtest/gtest.h>

#include "host/input/parser.h"

namespace idm::host {
namespace {

std::vector<KeyEvent> keys_of(const char* term, std::string_view bytes) {
  InputParser parser(KeyMapOptions{family_of_term(term), false, read_terminfo_keys(term)});
  std::vector<KeyEvent> keys = parser.feed(bytes, 0).keys;
  const std::vector<KeyEvent> rest = parser.advance(1000).keys;
  keys.insert(keys.end(), rest.begin(), rest.end());
  return keys;
}

TEST(TerminfoKeys, ReadsTheEntryOfTheTerminal) {
  const KeySequences st = read_terminfo_keys("st-256color");
  ASSERT_FALSE(st.empty());
  EXPECT_EQ(st.at("\x1bOP").make, scan::F1);
  EXPECT_EQ(st.at("\x1b[3~").make, scan::DEL);
  EXPECT_EQ(st.at("\x1b[1~").make, scan::HOME);  // khome, though ka1 is the same
  EXPECT_TRUE(st.at("\x1b[1~").extended);
  EXPECT_TRUE(st.at("\x1b[3;2~").shift);  // kDC
  const KeySequences rxvt = read_terminfo_keys("rxvt-unicode-256color");
  EXPECT_EQ(rxvt.at("\x1b[11~").make, scan::F1);
  EXPECT_TRUE(read_terminfo_keys("no-such-terminal-here").empty());
  EXPECT_TRUE(read_terminfo_keys(nullptr).empty());
}

TEST(TerminfoKeys, KeysOfNamedTerminals) {
  const KeyEvent shift_tab{.make = scan::TAB, .shift = true};
  const KeyEvent alt_tab{.make = scan::TAB, .alt = true};
  EXPECT_EQ(keys_of("linux", "\x1b\t"), std::vector<KeyEvent>{shift_tab});
  EXPECT_EQ(keys_of("xterm-256color", "\x1b\t"), std::vector<KeyEvent>{alt_tab});
  // st's Delete with keypad transmit mode off, and on.
  const KeyEvent del{.make = scan::DEL, .extended = true};
  EXPECT_EQ(keys_of("st-256color", "\x1b[P\x1b[3~"), (std::vector<KeyEvent>{del, del}));
  const KeyEvent ctrl_f1{.make = scan::F1, .ctrl = true};
  EXPECT_EQ(keys_of("rxvt-unicode-256color", "\x1b[11^"), std::vector<KeyEvent>{ctrl_f1});
}

}  // namespace
}  // namespace idm::host
