// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/title_encoding.h"

namespace idm::host {

std::string title_for_terminal(std::string_view utf8_text, bool utf8_terminal) {
  if (utf8_terminal) return std::string(utf8_text);
  std::string out;
  for (std::size_t i = 0; i < utf8_text.size();) {
    const auto lead = static_cast<unsigned char>(utf8_text[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    // Continuation bytes have the form 10xxxxxx, so the run stops at the next lead or ASCII byte
    // or at the end of the text: the three bytes E2 82 AC advance i by 3 and leave a single '?'.
    std::size_t length = 1;
    while (i + length < utf8_text.size() &&
           (static_cast<unsigned char>(utf8_text[i + length]) & 0xC0) == 0x80)
      ++length;
    out += utf8_text.substr(i, length) == "\xC2\xB7" ? '-' : '?';
    i += length;
  }
  return out;
}

}  // namespace idm::host
