// SPDX-License-Identifier: GPL-3.0-or-later
// The window title in the terminal's encoding: a terminal whose locale is not
// UTF-8 gets plain ASCII, the middle dot as a hyphen and any other character
// beyond ASCII as a question mark.
#pragma once

#include <string>
#include <string_view>

namespace idm::host {

std::string title_for_terminal(std::string_view utf8_text, bool utf8_terminal);

}  // namespace idm::host
