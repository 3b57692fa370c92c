// SPDX-License-Identifier: GPL-3.0-or-later
// The numeric parameters of a CSI key sequence, as xterm, kitty and rxvt
// write them: fields split by ';', each of parts split by ':'.
#pragma once

#include <array>
#include <string_view>

namespace idm::host::keys {

// Up to 4 fields of up to 3 parts each; -1 where absent.
struct Params {
  std::array<std::array<int, 3>, 4> v{};
  int fields = 0;
  bool subparams = false;  // some field has a colon part

  int get(int field, int part, int fallback) const {
    if (field >= fields || field >= 4) return fallback;
    const int value = v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)];
    return value < 0 ? fallback : value;
  }
  bool has(int field, int part) const { return get(field, part, -1) >= 0; }
};

// False for private (?, >, <, =) and intermediate bytes: answers, not keys.
inline bool parse_params(std::string_view body, Params& p) {
  for (auto& field : p.v) field.fill(-1);
  if (body.empty()) return true;
  int field = 0, part = 0;
  p.fields = 1;
  for (const char c : body) {
    if (c >= '0' && c <= '9') {
      if (field < 4 && part < 3) {
        int& value = p.v[static_cast<std::size_t>(field)][static_cast<std::size_t>(part)];
        if (value < 0) value = 0;
        if (value < 10'000'000) value = value * 10 + (c - '0');
      }
    } else if (c == ':') {
      ++part;
      p.subparams = true;
    } else if (c == ';') {
      ++field;
      part = 0;
      ++p.fields;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace idm::host::keys
