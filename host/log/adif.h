// SPDX-License-Identifier: GPL-3.0-or-later
// ADIF's ADI form of one contact: the header of a new log, the record, the
// band of a frequency, Hamlib's mode names as ADIF's, and the folding of a
// code page 437 answer to the ASCII an ADI file holds. Pure text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace idm::host::adif {

inline constexpr std::string_view ADIF_VERSION = "3.1.6";
inline constexpr std::string_view PROGRAM_ID = "IDMINDER";

struct Contact {
  std::string call, name, station_call;    // ASCII, as folded
  std::int64_t time_on = 0, time_off = 0;  // UTC seconds since 1970
  std::string band;                        // ADIF band name, e.g. "20M"; empty: unknown
  std::int64_t hz = 0;                     // 0: unknown
  std::string mode, submode;               // empty: unknown
};

struct Mode {
  std::string_view mode, submode;
};

// The header of a new log, ending in <EOH> and a line end.
std::string header(std::int64_t utc, std::string_view program_version);
// One record, ending in <EOR> and a line end; fields left empty are left out.
std::string record(const Contact& contact);
// A field: <NAME:LENGTH>DATA, the length in bytes.
std::string field(std::string_view name, std::string_view data);

// The band whose edges hold `hz` (edges included), upper-cased ("20M").
std::optional<std::string_view> band_of(std::int64_t hz);
// A band name in ADIF's table, in any case: the name upper-cased.
std::optional<std::string> known_band(std::string_view name);
// Hamlib's mode as ADIF's MODE and SUBMODE; empty where ADIF has no name
// for it.
Mode mode_of(std::string_view hamlib_mode);
// MHz with at most six decimals and no trailing zeros: 14.25, 145.
std::string megahertz(std::int64_t hz);
// YYYYMMDD and HHMMSS of a UTC time.
std::string date_of(std::int64_t utc);
std::string time_of(std::int64_t utc);

// A code page 437 string as ASCII: letters with accents as their base
// letters (Ö as O, É as E, ß as SS), other characters outside printable
// ASCII left out, upper-cased, blanks around it removed.
std::string fold_to_ascii(std::string_view cp437);

}  // namespace idm::host::adif
