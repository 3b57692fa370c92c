// SPDX-License-Identifier: GPL-3.0-or-later
// Resident memory the countdown no longer needs.
#pragma once

namespace idm::host {

// Drops this process's page mappings of code and read-only data that holds
// nothing of its own (no page written since it was mapped), so that what
// stays resident is what runs from now on: the pages come back from the page
// cache when they are used again. Safe at any time; for the moment start-up
// is over.
void release_start_up_pages();

}  // namespace idm::host
