// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/escape_codes.h"

namespace idm::host::esc {

// Builds the escape sequences that carry numbers or text, each appended to the caller's string.
// Short numeric ones are first put together by the header's inline writers in a stack buffer,
// which append_written then copies over in blocks, cutting the string back to the true length.
// Sequences with text grow piece by piece in the string itself, and titles and notification texts
// pass through append_terminal_text on the way. No state is kept between calls.
char* long_number(char* at, unsigned value) {
  // Ten digits hold the largest 32-bit value, 4294967295.
  char digits[10];
  int n = 0;
  do {
    // The lowest digit comes first: 250 is stored as 0, 5, 2 and copied out backwards below.
    // Testing after the division gives 0 its one digit.
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

void append_number(std::string& out, unsigned value) {
  // Zeroed because append_written reads whole blocks, past the last byte written here.
  char run[RUN_ROOM] = {};
  append_written(out, run, put_number(run, value));
}

void cursor_position(std::string& out, int row, int col, bool shortest) {
  char run[RUN_ROOM] = {};
  append_written(out, run, put_cursor_position(run, row, col, shortest));
}

void cursor_forward(std::string& out, int columns) {
  char run[RUN_ROOM] = {};
  append_written(out, run, put_cursor_forward(run, columns));
}

void scroll_region(std::string& out, int bottom) {
  char run[RUN_ROOM] = {};
  char* at = put_number(put(put(run, CSI), "1;"), positive(bottom));
  *at++ = 'r';
  append_written(out, run, at);
}

void pen(std::string& out, bool reset, int foreground, int background) {
  char run[RUN_ROOM] = {};
  append_written(out, run, put_pen(run, reset, foreground, background));
}

void erase_in_own_colours(std::string& out) {
  // The order matters: ERASE_BELOW clears from the cursor on, and many terminals fill with the
  // pen's current background.
  out += SGR_RESET;
  cursor_position(out, 1, 1, true);
  out += ERASE_BELOW;
}

void cursor_shape(std::string& out, int style) {
  char run[RUN_ROOM] = {};
  append_written(out, run, put(put_number(put(run, CSI), positive(style)), " q"));
}

void palette(std::string& out, const std::string_view (&colours)[16]) {
  out += OSC;
  out += '4';
  int in_set = 0;
  for (unsigned n = 0; n < 16; ++n) {
    // The index still advances, so later colours keep their own numbers.
    if (colours[n].empty()) continue;
    // The eighth colour finds 7 in the set, closes it and counts as the first of the next: 16
    // colours go out as 7, 7 and 2.
    if (in_set++ == PALETTE_COLOURS_PER_SET) {
      out += BEL;
      out += OSC;
      out += '4';
      in_set = 1;
    }
    out += ';';
    append_number(out, n);
    out += ';';
    out += colours[n];
  }
  out += BEL;
}

void palette_query(std::string& out, int colour) {
  char run[RUN_ROOM] = {};
  char* at = put_number(put(put(run, OSC), "4;"), positive(colour));
  at = put(at, ";?");
  *at++ = BEL;
  append_written(out, run, at);
}

void cursor_colour(std::string& out, std::string_view colour) {
  out.append(OSC).append("12;").append(colour).append(ST);
}

void kitty_push(std::string& out) {
  char run[RUN_ROOM] = {};
  append_written(out, run, put(put_number(put(put(run, CSI), ">"), KITTY_FLAGS), "u"));
}

void append_terminal_text(std::string& out, std::string_view utf8, std::size_t max_bytes) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    // Tested before the continuation bytes are read, so the loop below stays inside the text.
    if (n == 0 || i + n > utf8.size()) {  // a stray continuation byte or a cut character
      ++i;
      continue;
    }
    bool valid = true;
    for (std::size_t k = 1; k < n; ++k)
      valid = valid && (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    // U+0080 to U+009F are the C1 controls, ST among them.
    const bool c1 = n == 2 && b == 0xC2 && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    const bool control = n == 1 && (b < 0x20 || b == 0x7F);
    if (valid && !c1 && !control) {
      // Stops rather than skips, so no shorter character further on is added after a gap. Dropped
      // characters do not count towards the limit.
      if (taken + n > max_bytes) break;
      out.append(utf8.substr(i, n));
      taken += n;
    }
    // After a malformed sequence only its first byte is passed over: in C3 41 the 'A' is still
    // kept. A C1 control is well formed, so both its bytes go.
    i += valid ? n : 1;
  }
}

void title(std::string& out, std::string_view text) {
  out += OSC;
  out += "2;";
  append_terminal_text(out, text);
  out += ST;
}

void kitty_notification(std::string& out, std::string_view id, std::string_view title,
                        std::string_view body) {
  // Title first, held back (d=0) until the body completes it.
  out.append(OSC).append("99;i=").append(id).append(":d=0:o=unfocused;");
  append_terminal_text(out, title, NOTIFICATION_TEXT);
  // The same id joins this body to the title held back above.
  out.append(ST).append(OSC).append("99;i=").append(id).append(":d=1:o=unfocused:p=body;");
  append_terminal_text(out, body, NOTIFICATION_TEXT);
  out.append(ST);
}

void osc777_notification(std::string& out, std::string_view title, std::string_view body) {
  out.append(OSC).append("777;notify;");
  // The title ends at the first ';'.
  const std::size_t start = out.size();
  append_terminal_text(out, title, NOTIFICATION_TEXT);
  // Starts behind the introducer, whose own semicolons must stay, and runs before the body is
  // added, which keeps its semicolons.
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == ';') out[i] = ',';
  out += ';';
  append_terminal_text(out, body, NOTIFICATION_TEXT);
  out.append(ST);
}

void osc9_notification(std::string& out, std::string_view title, std::string_view body) {
  out.append(OSC).append("9;");
  append_terminal_text(out, title, NOTIFICATION_TEXT);
  out += ": ";
  append_terminal_text(out, body, NOTIFICATION_TEXT);
  out.append(ST);
}

}  // namespace idm::host::esc
