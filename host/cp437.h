// SPDX-License-Identifier: GPL-3.0-or-later
// Code page 437: the glyph of every byte as Unicode, the byte of a typed
// Unicode character, and plain ASCII stand-ins for terminals without UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace idm::host::cp437 {

// The Unicode code point shown for a cell byte (0 to 255, all glyphs).
char32_t to_unicode(std::uint8_t byte);
// The cell byte of a typed character, or nothing when code page 437 lacks
// it. Control characters (below 32, and 127) map to themselves.
std::optional<std::uint8_t> from_unicode(char32_t code_point);
// A printable ASCII character that stands in for the glyph.
char to_ascii(std::uint8_t byte);
// The glyph as UTF-8.
std::string to_utf8(std::uint8_t byte);
// Text in the code page as UTF-8: in text, bytes below 32 and 127 are
// control codes, not glyphs, and are left out.
std::string text_to_utf8(std::string_view text);

}  // namespace idm::host::cp437
