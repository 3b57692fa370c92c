// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/cp437.h"

#include <array>

namespace idm::host::cp437 {

namespace {

// Glyphs of bytes 0 to 31, 127, and 128 to 255.
constexpr std::array<char32_t, 32> LOW = {0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
                                          0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
                                          0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
                                          0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};
constexpr char32_t DEL_GLYPH = 0x2302;
// Indexed by byte minus 128. Every entry lies between 0xA0 and 0xFFFF: none collides with ASCII,
// and none needs more than three bytes in to_utf8.
constexpr std::array<char32_t, 128> HIGH = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ASCII stand-ins for 128 to 255: letters without their accents, the boxes
// as + - |, shades and blocks as #, the rest as the nearest plain sign.
constexpr char HIGH_ASCII[129] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPfaiounNao?++24!<>"
    "###||||++||+++++"
    "+--|-+||++--|-+-"
    "--+++++++++###"
    "##abGpSsmtPTOdifeU=+><||/~o..vn2# ";

}  // namespace

char32_t to_unicode(std::uint8_t byte) {
  if (byte < 32) return byte == 0 ? U' ' : LOW[byte];
  if (byte == 127) return DEL_GLYPH;
  if (byte < 128) return byte;
  return HIGH[byte - 128];
}

// Not a full inverse of to_unicode: only ASCII and HIGH are looked up, so a typed 0x263A, which
// to_unicode gives for byte 1, yields nothing.
std::optional<std::uint8_t> from_unicode(char32_t code_point) {
  if (code_point < 128) return static_cast<std::uint8_t>(code_point);
  // HIGH is in byte order, not sorted by code point, hence the linear scan: 0x00E9 is found at
  // index 2 and gives byte 130.
  for (std::size_t i = 0; i < HIGH.size(); ++i)
    if (HIGH[i] == code_point) return static_cast<std::uint8_t>(128 + i);
  return std::nullopt;
}

char to_ascii(std::uint8_t byte) {
  if (byte >= 32 && byte < 127) return static_cast<char>(byte);
  // Byte 255 is the no-break space, so it shows as a blank like byte 0; this must come before the
  // '?' test, which would also catch 0.
  if (byte == 0 || byte == 255) return ' ';
  if (byte < 32 || byte == 127) return '?';
  // Only 128 to 254 get here; byte 130 takes index 2, 'e'.
  return HIGH_ASCII[byte - 128];
}

std::string to_utf8(std::uint8_t byte) {
  const char32_t c = to_unicode(byte);
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Two-byte form: byte 130 is 0xE9, sent as C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    // Three-byte form, the longest the tables need: byte 219 is 0x2588, sent as E2 96 88.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string text_to_utf8(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    // char may be signed; without the cast, bytes from 128 up could be negative and be dropped
    // below as control codes.
    const auto byte = static_cast<std::uint8_t>(ch);
    // Tabs and line ends go too, so the result can be shorter than the text.
    if (byte < 0x20 || byte == 0x7F) continue;
    if (byte < 0x80)
      out += ch;
    else
      out += to_utf8(byte);
  }
  return out;
}

}  // namespace idm::host::cp437
