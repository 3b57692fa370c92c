// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/answers.h"

#include <charconv>
#include <string_view>

namespace idm::host {
namespace {

// Turns a terminal's replies into typed values. answer_of picks a reader by the token's kind, then
// by its final byte or the start of its body, and the small parsers before it each read one
// format. They share no state and give nullopt for text they cannot read, so a malformed reply is
// no answer rather than a half-filled one.
std::optional<int> number(std::string_view text) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be one number that fits an int: "12x" stops early and an overflow sets
  // ec, and both give nullopt. A leading minus is accepted, so callers that need a lower bound
  // test it themselves.
  if (ec != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "row;col" (a DECXCPR answer may add ";page").
std::optional<answer::CursorPosition> cursor_position(std::string_view params) {
  if (params.starts_with('?')) params.remove_prefix(1);
  const std::size_t semi = params.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::string_view rest = params.substr(semi + 1);
  const auto row = number(params.substr(0, semi));
  // Cuts at a second ';' if there is one, so "?12;40;1" gives row 12, column 40 and the page is
  // ignored. Without one, find returns npos and substr takes the rest.
  const auto col = number(rest.substr(0, rest.find(';')));
  if (!row || !col || *row < 1 || *col < 1) return std::nullopt;
  return answer::CursorPosition{*row, *col};
}

// One colour component of 1 to 4 hex digits, scaled to 16 bits.
std::optional<std::uint16_t> component(std::string_view hex) {
  if (hex.empty() || hex.size() > 4) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (ec != std::errc{} || end != hex.data() + hex.size()) return std::nullopt;
  // The largest value this many digits can hold, so full scale maps to full scale: "f" gives
  // 65535, and "8" gives (8 * 65535 + 7) / 15 = 34952, or 0x8888. Adding max / 2 rounds to
  // nearest. Four digits still fit the 32-bit arithmetic; a fifth could overflow it.
  const unsigned max = (1u << (4 * hex.size())) - 1;
  return static_cast<std::uint16_t>((value * 65535u + max / 2) / max);
}

struct Rgb {
  std::uint16_t red, green, blue;
};

// "rgb:r/g/b", each of 1 to 4 hex digits.
std::optional<Rgb> rgb_colour(std::string_view text) {
  if (!text.starts_with("rgb:")) return std::nullopt;
  text.remove_prefix(4);
  std::uint16_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    // The last component takes all that is left, so a fourth one or trailing text reaches
    // component() and fails there.
    const std::size_t slash = i < 2 ? text.find('/') : text.size();
    if (slash == std::string_view::npos) return std::nullopt;
    const auto value = component(text.substr(0, slash));
    if (!value) return std::nullopt;
    rgb[i] = *value;
    text.remove_prefix(i < 2 ? slash + 1 : slash);
  }
  return Rgb{rgb[0], rgb[1], rgb[2]};
}

std::optional<answer::PaletteColour> palette_colour(std::string_view body) {
  if (!body.starts_with("4;")) return std::nullopt;
  body.remove_prefix(2);
  const std::size_t semi = body.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  const auto index = number(body.substr(0, semi));
  const std::string_view colour = body.substr(semi + 1);
  const auto rgb = rgb_colour(colour);
  if (!index || *index < 0 || *index > 255 || !rgb) return std::nullopt;
  // The spelling is kept because scaling loses it: "rgb:f/0/0" and "rgb:ffff/0/0" have equal
  // components.
  return answer::PaletteColour{*index, rgb->red, rgb->green, rgb->blue, std::string(colour)};
}

std::optional<answer::CursorColour> cursor_colour(std::string_view body) {
  if (!body.starts_with("12;")) return std::nullopt;
  const std::string_view colour = body.substr(3);
  const auto rgb = rgb_colour(colour);
  if (!rgb) return std::nullopt;
  return answer::CursorColour{rgb->red, rgb->green, rgb->blue, std::string(colour)};
}

}  // namespace

std::optional<Answer> answer_of(const Token& token) {
  switch (token.kind) {
    case Token::Kind::Csi: {
      const std::string_view params = token.params();
      const char final = token.final_byte();
      // Without the '?', CSI u is a key press, which csi_key handles.
      if (final == 'u' && params.starts_with('?')) {
        if (const auto flags = number(params.substr(1))) return answer::KittyFlags{*flags};
        return std::nullopt;
      }
      if (final == 'c' && params.starts_with('?'))
        return answer::DeviceAttributes{std::string(params.substr(1))};
      // A colon means kitty's F3 with an event type, as in CSI 1;1:3 R, which is a key.
      if (final == 'R' && params.find(':') == std::string_view::npos)
        if (const auto position = cursor_position(params)) return *position;
      return std::nullopt;
    }
    case Token::Kind::Dcs: {
      const std::string_view body = token.bytes;
      if (body.starts_with(">|")) return answer::TerminalVersion{std::string(body.substr(2))};
      // "1$r" then the setting "Ps SP q" when the request was valid.
      if (body.starts_with("1$r") && body.ends_with(" q")) {
        // 5 is the length of "1$r" and " q" together. The two cannot overlap, so the size never
        // goes below zero; "1$r q" leaves an empty text, which number() refuses.
        const auto style = number(body.substr(3, body.size() - 5));
        if (style && *style >= 0 && *style <= 6) return answer::CursorStyle{*style};
      }
      return std::nullopt;
    }
    case Token::Kind::Osc:
      if (const auto colour = palette_colour(token.bytes)) return *colour;
      if (const auto colour = cursor_colour(token.bytes)) return *colour;
      return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace idm::host
