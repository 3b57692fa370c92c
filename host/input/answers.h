// SPDX-License-Identifier: GPL-3.0-or-later
// The answers terminals send to the start-up queries, picked out of the
// input tokens: kitty keyboard flags, cursor position, cursor style, primary
// device attributes, the terminal's name and version, palette colours, the
// cursor colour. An answer is never a key, whenever it arrives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "host/input/tokenizer.h"

namespace idm::host {

namespace answer {
struct KittyFlags {  // CSI ? flags u
  int flags = 0;
  friend bool operator==(const KittyFlags&, const KittyFlags&) = default;
};
struct CursorPosition {  // CSI row ; col R
  int row = 0, col = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};
struct CursorStyle {  // DCS 1 $ r style SP q ST: the DECSCUSR number of the cursor's shape
  int style = 0;
  friend bool operator==(const CursorStyle&, const CursorStyle&) = default;
};
struct DeviceAttributes {  // CSI ? ... c: every terminal answers it
  std::string params;      // what stands between "?" and "c"
  friend bool operator==(const DeviceAttributes&, const DeviceAttributes&) = default;
};
struct TerminalVersion {  // DCS > | text ST (XTVERSION)
  std::string text;       // such as "kitty(0.26.5)" or "XTerm(379)"
  friend bool operator==(const TerminalVersion&, const TerminalVersion&) = default;
};
struct PaletteColour {  // OSC 4 ; n ; rgb:r/g/b (BEL or ST)
  int index = 0;
  // Each component scaled to 16 bits, as "rgb:rrrr/gggg/bbbb" writes it.
  std::uint16_t red = 0, green = 0, blue = 0;
  std::string as_sent;  // the colour as the terminal spelled it, such as rgb:aaaa/0000/0000
  friend bool operator==(const PaletteColour&, const PaletteColour&) = default;
};
struct CursorColour {                          // OSC 12 ; rgb:r/g/b (BEL or ST)
  std::uint16_t red = 0, green = 0, blue = 0;  // scaled to 16 bits
  std::string as_sent;
  friend bool operator==(const CursorColour&, const CursorColour&) = default;
};
}  // namespace answer

using Answer =
    std::variant<answer::KittyFlags, answer::CursorPosition, answer::CursorStyle, answer::DeviceAttributes,
                 answer::TerminalVersion, answer::PaletteColour, answer::CursorColour>;

// The answer a token is, if it is one.
std::optional<Answer> answer_of(const Token& token);

}  // namespace idm::host
