// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/terminfo.h"

#include <cstring>
#include <mutex>
// The terminfo header defines a macro for every capability: included last.
#include <term.h>

namespace idm::host {

std::string terminfo_string(int fd, const char* name) {
  static std::once_flag once;
  static bool loaded = false;
  std::call_once(once, [fd] {
    int error = 0;
    loaded = ::setupterm(nullptr, fd, &error) == 0;  // OK
  });
  if (!loaded) return {};
  const char* value = ::tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return {};
  std::string out;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {  // padding such as $<5> or $<2*/>
      if (const char* end = std::strchr(p, '>')) {
        p = end;
        continue;
      }
    }
    out += *p;
  }
  return out;
}

}  // namespace idm::host
