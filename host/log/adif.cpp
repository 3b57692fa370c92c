// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/log/adif.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace idm::host::adif {

namespace {

// Turns one contact into ADI text and supplies the conversions its values need beforehand.
// Frequencies and band names are looked up in BANDS, mode names in MODES, and code page 437 text
// is reduced by fold_to_ascii(). header() and record() build every tagged item through field(),
// which counts the bytes it is handed, so text has to be in its final form by then. The functions
// share constant tables only and keep no state between calls.
struct Band {
  std::string_view name;
  std::int64_t low, high;  // Hz, both included
};

constexpr std::int64_t kHz = 1'000, MHz = 1'000'000;

// ADIF's band table.
constexpr std::array<Band, 33> BANDS = {{
    {"2190M", 135'700, 137'800},
    {"630M", 472 * kHz, 479 * kHz},
    {"560M", 501 * kHz, 504 * kHz},
    {"160M", 1'800 * kHz, 2'000 * kHz},
    {"80M", 3'500 * kHz, 4'000 * kHz},
    {"60M", 5'060 * kHz, 5'450 * kHz},
    {"40M", 7'000 * kHz, 7'300 * kHz},
    {"30M", 10'100 * kHz, 10'150 * kHz},
    {"20M", 14'000 * kHz, 14'350 * kHz},
    {"17M", 18'068 * kHz, 18'168 * kHz},
    {"15M", 21'000 * kHz, 21'450 * kHz},
    {"12M", 24'890 * kHz, 24'990 * kHz},
    {"10M", 28'000 * kHz, 29'700 * kHz},
    {"8M", 40 * MHz, 45 * MHz},
    {"6M", 50 * MHz, 54 * MHz},
    {"5M", 54 * MHz + 1, 69'900 * kHz},
    {"4M", 70 * MHz, 71 * MHz},
    {"2M", 144 * MHz, 148 * MHz},
    {"1.25M", 222 * MHz, 225 * MHz},
    {"70CM", 420 * MHz, 450 * MHz},
    {"33CM", 902 * MHz, 928 * MHz},
    {"23CM", 1'240 * MHz, 1'300 * MHz},
    {"13CM", 2'300 * MHz, 2'450 * MHz},
    {"9CM", 3'300 * MHz, 3'500 * MHz},
    {"6CM", 5'650 * MHz, 5'925 * MHz},
    {"3CM", 10'000 * MHz, 10'500 * MHz},
    {"1.25CM", 24'000 * MHz, 24'250 * MHz},
    {"6MM", 47'000 * MHz, 47'200 * MHz},
    {"4MM", 75'500 * MHz, 81'000 * MHz},
    {"2.5MM", 119'980 * MHz, 123'000 * MHz},
    {"2MM", 134'000 * MHz, 149'000 * MHz},
    {"1MM", 241'000 * MHz, 250'000 * MHz},
    {"SUBMM", 300'000 * MHz, 7'500'000 * MHz},
}};

struct ModeName {
  std::string_view hamlib;
  Mode adif;
};

// Names are matched exactly, case included. Several share one ADIF mode (CW and CWR both give CW),
// and only USB and LSB carry a submode.
constexpr std::array<ModeName, 10> MODES = {{
    {"USB", {"SSB", "USB"}},
    {"LSB", {"SSB", "LSB"}},
    {"CW", {"CW", ""}},
    {"CWR", {"CW", ""}},
    {"FM", {"FM", ""}},
    {"FMN", {"FM", ""}},
    {"AM", {"AM", ""}},
    {"RTTY", {"RTTY", ""}},
    {"RTTYR", {"RTTY", ""}},
    {"", {"", ""}},
}};

// Code page 437 from 0x80: the ASCII letters of each accented letter,
// empty for a character that has none.
constexpr std::array<std::string_view, 38> LETTERS_FROM_0X80 = {
    "C", "U", "E", "A", "A", "A", "A", "C", "E", "E", "E", "I", "I", "I", "A", "A", "E", "AE", "AE",
    "O", "O", "O", "U", "U", "Y", "O", "U", "",  "",  "",  "",  "",  "A", "I", "O", "U", "N",  "N"};
// Handled apart because it lies beyond the table, whose 38 entries end at 0xA5, and becomes two
// letters.
constexpr unsigned char SHARP_S = 0xE1;

// ASCII letters only, whatever the locale; other characters come back unchanged.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::tm utc_parts(std::int64_t utc) {
  const auto t = static_cast<std::time_t>(utc);
  std::tm parts{};
  // The _r form fills the caller's struct instead of a static buffer shared by all threads.
  gmtime_r(&t, &parts);
  return parts;
}

}  // namespace

std::string field(std::string_view name, std::string_view data) {
  std::string out = "<";
  // The length comes from the data itself, so the two cannot disagree: MODE with CW gives
  // <MODE:2>CW.
  out.append(name).append(":").append(std::to_string(data.size())).append(">").append(data);
  return out;
}

std::string date_of(std::int64_t utc) {
  const std::tm p = utc_parts(utc);
  char text[32];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions: second 0 gives 19700101.
  std::snprintf(text, sizeof text, "%04d%02d%02d", p.tm_year + 1900, p.tm_mon + 1, p.tm_mday);
  return text;
}

std::string time_of(std::int64_t utc) {
  const std::tm p = utc_parts(utc);
  char text[32];
  std::snprintf(text, sizeof text, "%02d%02d%02d", p.tm_hour, p.tm_min, p.tm_sec);
  return text;
}

std::string header(std::int64_t utc, std::string_view program_version) {
  std::string out = "IDMINDER contact log\n";
  out += field("ADIF_VER", ADIF_VERSION) + "\n";
  out += field("PROGRAMID", PROGRAM_ID) + "\n";
  out += field("PROGRAMVERSION", program_version) + "\n";
  out += field("CREATED_TIMESTAMP", date_of(utc) + " " + time_of(utc)) + "\n";
  out += "<EOH>\n";
  return out;
}

std::string record(const Contact& c) {
  std::string out;
  const auto add = [&](std::string_view name, std::string_view data) {
    // Left before the separator is added, so a missing value leaves no double blank.
    if (data.empty()) return;
    if (!out.empty()) out += ' ';
    out += field(name, data);
  };
  add("CALL", c.call);
  add("NAME", c.name);
  add("STATION_CALLSIGN", c.station_call);
  add("QSO_DATE", date_of(c.time_on));
  add("TIME_ON", time_of(c.time_on));
  add("QSO_DATE_OFF", date_of(c.time_off));
  add("TIME_OFF", time_of(c.time_off));
  add("BAND", c.band);
  // Zero needs its own test: megahertz(0) is "0", which add() would not skip as empty.
  if (c.hz > 0) add("FREQ", megahertz(c.hz));
  add("MODE", c.mode);
  add("SUBMODE", c.submode);
  out += " <EOR>\n";
  return out;
}

std::optional<std::string_view> band_of(std::int64_t hz) {
  // No two ranges overlap, so the order does not matter. 5M starts 1 Hz above 6M: 54'000'000 gives
  // 6M, 54'000'001 gives 5M.
  for (const Band& b : BANDS)
    if (hz >= b.low && hz <= b.high) return b.name;
  return std::nullopt;
}

std::optional<std::string> known_band(std::string_view name) {
  std::string up;
  for (char c : name) up += upper(c);
  for (const Band& b : BANDS)
    if (b.name == up) return up;
  return std::nullopt;
}

Mode mode_of(std::string_view hamlib_mode) {
  for (const ModeName& m : MODES)
    if (m.hamlib == hamlib_mode) return m.adif;
  return {};
}

std::string megahertz(std::int64_t hz) {
  std::string out = std::to_string(hz / MHz);
  // Adding a million keeps the leading zeros: 14'025'000 leaves 25'000, becomes 1'025'000, then
  // "025000", and ends as 14.025. This holds for hz of zero or more.
  std::string fraction = std::to_string(MHz + hz % MHz).substr(1);  // six digits
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) out += "." + fraction;
  return out;
}

std::string fold_to_ascii(std::string_view cp437) {
  std::string out;
  for (const char ch : cp437) {
    // char may be signed; without the cast, bytes from 0x80 up could compare as negative and miss
    // the table.
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F)
      out += upper(ch);
    else if (b >= 0x80 && b - 0x80u < LETTERS_FROM_0X80.size())
      out += LETTERS_FROM_0X80[b - 0x80u];
    else if (b == SHARP_S)
      out += "SS";
  }
  const auto first = out.find_first_not_of(' ');
  // Empty or all blank: substr() would throw when given npos as its start.
  if (first == std::string::npos) return "";
  return out.substr(first, out.find_last_not_of(' ') - first + 1);
}

}  // namespace idm::host::adif
