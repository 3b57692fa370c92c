// SPDX-License-Identifier: GPL-3.0-or-later
// The code a countdown pass runs, kept together in one section of the
// program: once a second it comes back to caches that other work has
// emptied, and code spread over fewer lines and pages is fetched sooner.
// The host touches the section at each wake-up (warm_pass_code), so that
// its misses overlap rather than come one by one. Each function starts on a
// cache line of its own: one that starts in the middle of a line spreads the
// same code over one more line about half the time.
#pragma once

#define IDM_PASS_CODE [[gnu::section("idm_pass"), gnu::aligned(64)]]

namespace idm::host {

// Touches every cache line of the pass's code.
void warm_pass_code();

}  // namespace idm::host
