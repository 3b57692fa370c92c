// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/escape_codes.h"

#include "host/pass_code.h"

namespace idm::host::esc {

namespace {

// One call that every short sequence goes through: the string's append is
// large once inlined.
[[gnu::noinline]] IDM_PASS_CODE void append(std::string& out, const char* chars, std::size_t size) {
  out.append(chars, size);
}

// The digits of a number of four digits or more, at `at`; returns their end.
[[gnu::noinline]] char* long_number(char* at, unsigned value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (n > 0) *at++ = digits[--n];
  return at;
}

// The digits of a number at `at`; returns their end. Positions and colour
// codes have one to three digits: those are made without a loop.
[[gnu::noinline]] IDM_PASS_CODE char* put_number(char* at, unsigned value) {
  if (value >= 1000) return long_number(at, value);
  if (value >= 100) *at++ = static_cast<char>('0' + value / 100);
  if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
  *at++ = static_cast<char>('0' + value % 10);
  return at;
}

// A short sequence put together in place and appended at once. Its users
// know their longest sequence; none comes near the room there is.
class Short {
 public:
  Short& add(std::string_view text) {
    for (char c : text) *at_++ = c;
    return *this;
  }
  Short& add(char c) {
    *at_++ = c;
    return *this;
  }
  // Positions and colour codes have one to three digits: those are made
  // without a loop.
  Short& number(unsigned value) {
    at_ = put_number(at_, value);
    return *this;
  }
  void append_to(std::string& out) const { append(out, chars_, static_cast<std::size_t>(at_ - chars_)); }

 private:
  char chars_[40];
  char* at_ = chars_;
};

unsigned positive(int value) {
  return value < 0 ? 0u : static_cast<unsigned>(value);
}

}  // namespace

void append_number(std::string& out, unsigned value) {
  Short().number(value).append_to(out);
}

IDM_PASS_CODE void cursor_position(std::string& out, int row, int col, bool shortest) {
  Short s;
  s.add(CSI);
  if (!shortest || row > 1 || col > 1) s.number(positive(row));
  if (!shortest || col > 1) s.add(';').number(positive(col));
  s.add('H').append_to(out);
}

IDM_PASS_CODE void cursor_forward(std::string& out, int columns) {
  Short s;
  s.add(CSI);
  if (columns > 1) s.number(positive(columns));
  s.add('C').append_to(out);
}

void scroll_region(std::string& out, int bottom) {
  Short().add(CSI).add("1;").number(positive(bottom)).add('r').append_to(out);
}

IDM_PASS_CODE void pen(std::string& out, bool reset, int foreground, int background) {
  Short s;
  s.add(CSI);
  if (reset) s.add("0;");
  if (foreground >= 0)
    s.number(static_cast<unsigned>(foreground < 8 ? 30 + foreground : 90 + foreground - 8));
  if (foreground >= 0 && background >= 0) s.add(';');
  if (background >= 0) s.number(static_cast<unsigned>(40 + background));
  s.add('m').append_to(out);
}

void erase_in_own_colours(std::string& out) {
  out += SGR_RESET;
  cursor_position(out, 1, 1, true);
  out += ERASE_BELOW;
}

void cursor_shape(std::string& out, int style) {
  Short().add(CSI).number(positive(style)).add(" q").append_to(out);
}

void palette(std::string& out, const std::string_view (&colours)[16]) {
  out += OSC;
  out += '4';
  int in_set = 0;
  for (unsigned n = 0; n < 16; ++n) {
    if (colours[n].empty()) continue;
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
  Short().add(OSC).add("4;").number(positive(colour)).add(";?").add(BEL).append_to(out);
}

void cursor_colour(std::string& out, std::string_view colour) {
  out.append(OSC).append("12;").append(colour).append(ST);
}

void kitty_push(std::string& out) {
  Short().add(CSI).add(">").number(KITTY_FLAGS).add('u').append_to(out);
}

void append_terminal_text(std::string& out, std::string_view utf8, std::size_t max_bytes) {
  std::size_t taken = 0;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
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
      if (taken + n > max_bytes) break;
      out.append(utf8.substr(i, n));
      taken += n;
    }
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
  out.append(ST).append(OSC).append("99;i=").append(id).append(":d=1:o=unfocused:p=body;");
  append_terminal_text(out, body, NOTIFICATION_TEXT);
  out.append(ST);
}

void osc777_notification(std::string& out, std::string_view title, std::string_view body) {
  out.append(OSC).append("777;notify;");
  // The title ends at the first ';'.
  const std::size_t start = out.size();
  append_terminal_text(out, title, NOTIFICATION_TEXT);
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
