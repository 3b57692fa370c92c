// The escape codes this program sends to the terminal, by name. No other
// file of host/, console/ or timer/ spells an escape sequence out.
#pragma once

#include <string_view>

namespace idm::host::esc {

inline constexpr char ESC = '\x1b';
inline constexpr std::string_view BEL = "\a";
// String terminator of OSC and DCS strings.
inline constexpr std::string_view ST = "\x1b\\";

// XTVERSION: the terminal's name and version, answered as DCS > | text ST.
inline constexpr std::string_view XTVERSION_QUERY = "\x1b[>0q";

// Window title: saved on the terminal's title stack, set, and put back.
inline constexpr std::string_view TITLE_SAVE = "\x1b[22;0t";
inline constexpr std::string_view TITLE_RESTORE = "\x1b[23;0t";
inline constexpr std::string_view TITLE_SET = "\x1b]2;";  // text, then ST

// Desktop notifications. kitty: metadata ; payload ST, sent once for the
// title and once for the body.
inline constexpr std::string_view KITTY_NOTIFY = "\x1b]99;";
// rxvt-unicode's notify extension, also foot, WezTerm, Ghostty, Windows
// Terminal: title ; body ST.
inline constexpr std::string_view OSC777_NOTIFY = "\x1b]777;notify;";
// iTerm2: one text, ST.
inline constexpr std::string_view OSC9_NOTIFY = "\x1b]9;";

}  // namespace idm::host::esc
