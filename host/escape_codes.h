// The escape codes the program sends to the terminal, by name.
#pragma once

#include <string_view>

namespace idm::host::esc {

// The start-up queries, sent in one write: the kitty keyboard flags, the
// cursor position, then the device attributes, which every terminal
// answers, so their answer ends the wait. This set is for the Linux console.
inline constexpr std::string_view START_QUERIES = "\x1b[?u\x1b[6n\x1b[c";
// For every other terminal, with a request for the cursor style (DECRQSS of
// DECSCUSR), so the end can give the cursor back in its own shape, and for
// the terminal's name and version (XTVERSION). On the Linux console ESC P
// starts a palette change.
inline constexpr std::string_view START_QUERIES_WITH_CURSOR = "\x1b[?u\x1b[6n\x1bP$q q\x1b\\\x1b[>0q\x1b[c";

// The kitty keyboard protocol: push flags 31 (disambiguate 1, event types 2,
// alternate keys 4, every key as an escape code 8, associated text 16), and
// pop them again.
inline constexpr std::string_view KITTY_KEYBOARD_PUSH = "\x1b[>31u";
inline constexpr std::string_view KITTY_KEYBOARD_POP = "\x1b[<u";

}  // namespace idm::host::esc
