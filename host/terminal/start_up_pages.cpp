// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/start_up_pages.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace idm::host {

void release_start_up_pages() {
  // smaps, not maps: a read-only mapping can hold pages written before it
  // was made read-only (relocations), which must stay.
  std::FILE* smaps = std::fopen("/proc/self/smaps", "re");
  if (smaps == nullptr) return;
  char line[512];
  unsigned long start = 0, end = 0;
  bool candidate = false;
  while (std::fgets(line, sizeof line, smaps) != nullptr) {
    char* rest = nullptr;
    const unsigned long a = std::strtoul(line, &rest, 16);
    if (rest != line && *rest == '-') {
      // "start-end perms offset device inode path": private, readable, not
      // writable, backed by a file (an inode other than 0).
      start = a;
      end = std::strtoul(rest + 1, &rest, 16);
      const char* perms = rest + 1;
      candidate = perms[0] == 'r' && perms[1] == '-' && perms[3] == 'p';
      char* field = rest + 5;
      std::strtoul(field, &field, 16);  // offset
      while (*field == ' ') ++field;
      field = std::strchr(field, ' ');  // after the device
      candidate = candidate && field != nullptr && std::strtoul(field, nullptr, 10) != 0;
      continue;
    }
    if (candidate && std::strncmp(line, "Anonymous:", 10) == 0) {
      if (std::strtoul(line + 10, nullptr, 10) == 0)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
      candidate = false;
    }
  }
  std::fclose(smaps);
}

}  // namespace idm::host
