// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/terminfo_keys.h"

#include <curses.h>
#include <term.h>

#include <string>

namespace idm::host {
namespace {

struct Capability {
  const char* name;
  std::uint8_t make;
  bool extended;
  bool shift, ctrl, alt;
  std::uint8_t ch;
};

// The keys a PC keyboard has. The numbered modified forms follow xterm's
// modifier numbers: 2 Shift, 3 Alt, 5 Ctrl, 6 Ctrl+Shift, 7 Ctrl+Alt. The
// keypad's corner keys (ka1 ...) are left to the built-in forms: in
// application mode they type their digits.
constexpr Capability CAPABILITIES[] = {
    {"kf1", scan::F1, false, false, false, false, 0},
    {"kf2", scan::F1 + 1, false, false, false, false, 0},
    {"kf3", scan::F1 + 2, false, false, false, false, 0},
    {"kf4", scan::F1 + 3, false, false, false, false, 0},
    {"kf5", scan::F1 + 4, false, false, false, false, 0},
    {"kf6", scan::F1 + 5, false, false, false, false, 0},
    {"kf7", scan::F1 + 6, false, false, false, false, 0},
    {"kf8", scan::F1 + 7, false, false, false, false, 0},
    {"kf9", scan::F1 + 8, false, false, false, false, 0},
    {"kf10", scan::F10, false, false, false, false, 0},
    {"kf11", scan::F11, false, false, false, false, 0},
    {"kf12", scan::F12, false, false, false, false, 0},
    {"kich1", scan::INS, true, false, false, false, 0},
    {"kdch1", scan::DEL, true, false, false, false, 0},
    {"khome", scan::HOME, true, false, false, false, 0},
    {"kend", scan::END, true, false, false, false, 0},
    {"kpp", scan::PGUP, true, false, false, false, 0},
    {"knp", scan::PGDN, true, false, false, false, 0},
    {"kcuu1", scan::UP, true, false, false, false, 0},
    {"kcud1", scan::DOWN, true, false, false, false, 0},
    {"kcub1", scan::LEFT, true, false, false, false, 0},
    {"kcuf1", scan::RIGHT, true, false, false, false, 0},
    {"kcbt", scan::TAB, false, true, false, false, 0},
    {"kent", scan::ENTER, true, false, false, false, 13},
    {"kIC", scan::INS, true, true, false, false, 0},
    {"kDC", scan::DEL, true, true, false, false, 0},
    {"kHOM", scan::HOME, true, true, false, false, 0},
    {"kEND", scan::END, true, true, false, false, 0},
    {"kPRV", scan::PGUP, true, true, false, false, 0},
    {"kNXT", scan::PGDN, true, true, false, false, 0},
    {"kLFT", scan::LEFT, true, true, false, false, 0},
    {"kRIT", scan::RIGHT, true, true, false, false, 0},
};

struct Modified {
  const char* name;  // the key's extended capability, without the number
  std::uint8_t make;
};
constexpr Modified MODIFIED[] = {
    {"kDC", scan::DEL},   {"kIC", scan::INS},    {"kHOM", scan::HOME}, {"kEND", scan::END},
    {"kPRV", scan::PGUP}, {"kNXT", scan::PGDN},  {"kUP", scan::UP},    {"kDN", scan::DOWN},
    {"kLFT", scan::LEFT}, {"kRIT", scan::RIGHT},
};

void take(KeySequences& keys, const char* name, const KeyEvent& key) {
  const char* value = tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1) || value[0] != ESC || value[1] == '\0')
    return;
  keys.emplace(value, key);  // the first name given for a sequence keeps it
}

}  // namespace

KeySequences read_terminfo_keys(const char* term) {
  KeySequences keys;
  if (term == nullptr || *term == '\0') return keys;
  // The entry is read into a terminal description of its own, and the one
  // in use (if any) is put back afterwards.
  TERMINAL* const previous = cur_term;
  int error = 0;
  if (setupterm(term, -1, &error) != OK) {
    set_curterm(previous);
    return keys;
  }
  for (const Capability& c : CAPABILITIES)
    take(keys, c.name,
         KeyEvent{.make = c.make,
                  .extended = c.extended,
                  .shift = c.shift,
                  .ctrl = c.ctrl,
                  .alt = c.alt,
                  .ch = c.ch});
  for (const Modified& m : MODIFIED) {
    for (const int n : {3, 5, 6, 7}) {
      const std::string name = std::string(m.name) + std::to_string(n);
      take(keys, name.c_str(),
           KeyEvent{
               .make = m.make, .extended = true, .shift = n == 6, .ctrl = n >= 5, .alt = n == 3 || n == 7});
    }
  }
  del_curterm(set_curterm(previous));
  return keys;
}

}  // namespace idm::host
