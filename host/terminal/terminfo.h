// SPDX-License-Identifier: GPL-3.0-or-later
// $TERM's capabilities from the system's terminfo database (libtinfo).
#pragma once

#include <string>

namespace idm::host {

// A string capability of the terminal on `fd`, such as "smkx", without
// padding; empty when the terminal or the capability is unknown.
std::string terminfo_string(int fd, const char* name);

}  // namespace idm::host
