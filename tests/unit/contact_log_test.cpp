// SPDX-License-Identifier: GPL-3.0-or-later
// The contact's ADIF record: fields and their byte counts, bands from the
// frequency, Hamlib's modes as ADIF's, names folded to ASCII, the header of
// a new file, and the record written once with the times the rig gave.
#include "host/log/contact_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "host/log/adif.h"
#include "host/sim/sim_host.h"

namespace idm::host {
namespace {

// Checks the ADIF helpers with tables, then follows a log through its life: open, connect to a
// clock and a rig, station entry, start of the count, finish. The rig is simulated and its state
// is set by hand just before the record is made. Results are read back from a real temporary file,
// from record_text, or from a pipe standing in for the error output. The order of calls matters,
// since finish writes nothing before station entry.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempFile {
  std::string path;
  TempFile() {
    // A writable array is needed, as mkstemp replaces the X's in place. It also creates the file,
    // so the log later opens an existing but empty one and must still write the header.
    char name[] = "/tmp/idminder-log-XXXXXX";
    const int fd = ::mkstemp(name);
    ::close(fd);
    path = name;
  }
  ~TempFile() { std::remove(path.c_str()); }
};

TEST(Adif, BandsAtAndAroundTheirEdges) {
  struct Case {
    std::int64_t hz;
    const char* band;  // nullptr: none
  };
  // Both edges belong to a band: 14'350'000 is still 20M and one hertz more is none. Where two
  // bands touch, the lower one keeps the shared edge, so 54'000'000 is 6M and 54'000'001 is 5M.
  const Case cases[] = {
      {1'799'999, nullptr}, {1'800'000, "160M"},   {14'000'000, "20M"},     {14'250'000, "20M"},
      {14'350'000, "20M"},  {14'350'001, nullptr}, {145'000'000, "2M"},     {432'100'000, "70CM"},
      {54'000'000, "6M"},   {54'000'001, "5M"},    {10'368'000'000, "3CM"}, {137'000, "2190M"},
  };
  for (const Case& c : cases) {
    const auto band = adif::band_of(c.hz);
    if (c.band == nullptr) {
      EXPECT_FALSE(band) << c.hz;
    } else {
      EXPECT_EQ(band.value_or("none"), c.band) << c.hz;
    }
  }
  // The lookup ignores case and returns the name in capitals.
  EXPECT_EQ(adif::known_band("70cm").value_or(""), "70CM");
  EXPECT_FALSE(adif::known_band("21M"));
}

TEST(Adif, HamlibModesAsAdifModes) {
  struct Case {
    const char *hamlib, *mode, *submode;
  };
  // Only the sidebands carry a submode, reversed modes fold into the plain one, and a mode without
  // a counterpart here gives two empty texts.
  const Case cases[] = {{"USB", "SSB", "USB"}, {"LSB", "SSB", "LSB"}, {"CW", "CW", ""}, {"CWR", "CW", ""},
                        {"FM", "FM", ""},      {"FMN", "FM", ""},     {"AM", "AM", ""}, {"RTTY", "RTTY", ""},
                        {"RTTYR", "RTTY", ""}, {"PKTUSB", "", ""},    {"WFM", "", ""},  {"", "", ""}};
  for (const Case& c : cases) {
    const adif::Mode m = adif::mode_of(c.hamlib);
    EXPECT_EQ(m.mode, c.mode) << c.hamlib;
    EXPECT_EQ(m.submode, c.submode) << c.hamlib;
  }
}

TEST(Adif, NumbersTimesAndFolding) {
  // Trailing zeros go, and the point with them when no fraction is left, as 145 shows.
  EXPECT_EQ(adif::megahertz(14'250'000), "14.25");
  EXPECT_EQ(adif::megahertz(145'000'000), "145");
  EXPECT_EQ(adif::megahertz(7'074'001), "7.074001");
  EXPECT_EQ(adif::date_of(1'798'761'599), "20261231");
  EXPECT_EQ(adif::time_of(1'798'761'599), "235959");
  // Code page 437: Ö 0x99, É 0x90, ñ 0xA4, ß 0xE1, a box corner 0xC9, a control byte.
  EXPECT_EQ(adif::fold_to_ascii("  J\x99RG \x90mile\xA4o \xE1\xC9\x01x "), "JORG EMILENO SSX");
  EXPECT_EQ(adif::fold_to_ascii("   "), "");
  // The number is the length of the value: JOSE has four bytes.
  EXPECT_EQ(adif::field("NAME", "JOSE"), "<NAME:4>JOSE");
}

TEST(ContactLog, HeaderOnceThenOneRecordWithTheRigsTimes) {
  TempFile file;
  SimHost host;
  SimRig& rig = host.enable_rig();
  std::string error;
  const std::int64_t t0 = host.utc_seconds();
  auto log = AdifContactLog::open({file.path, "", ""}, t0, error);
  ASSERT_TRUE(log) << error;
  const std::string header = read_file(file.path);
  EXPECT_TRUE(header.ends_with("<EOH>\n")) << header;
  EXPECT_NE(header.find("<ADIF_VER:5>3.1.6"), std::string::npos);
  EXPECT_NE(header.find("<CREATED_TIMESTAMP:15>20261220 140000"), std::string::npos);
  log->connect([&] { return host.utc_seconds(); }, &rig);

  log->finish();  // before station entry: nothing to log
  EXPECT_EQ(read_file(file.path), header);

  // The first log has left its header in the file, and content already there is what keeps a
  // second one out.
  auto again = AdifContactLog::open({file.path, "", ""}, t0, error);  // appends; no second header
  // This clock reads 14:10:00, a time that must not appear in the record, because the rig knows
  // better.
  again->connect([&] { return t0 + 600; }, &rig);
  // The own call comes first, then the other station's. Both are trimmed and put in capitals, and
  // the É of the name becomes E.
  again->station("q7abc", " w1aw ", "JOS\x90");
  again->count_started(t0 + 60);
  rig.current.contact_hz = 14'250'000;
  std::snprintf(rig.current.contact_mode.data(), 16, "USB");
  rig.current.transmissions = 2;
  rig.current.ptt = RigState::Ptt::Receive;
  // With the rig back on receive, the end of its last transmission closes the contact: 500 seconds
  // after 14:00:00 is 14:08:20.
  rig.current.last_tx_end_utc = t0 + 500;
  again->finish();
  again->finish();  // once only
  EXPECT_EQ(read_file(file.path),
            header +
                "<CALL:4>W1AW <NAME:4>JOSE <STATION_CALLSIGN:5>Q7ABC <QSO_DATE:8>20261220 <TIME_ON:6>140100 "
                "<QSO_DATE_OFF:8>20261220 <TIME_OFF:6>140820 <BAND:3>20M <FREQ:5>14.25 <MODE:3>SSB "
                "<SUBMODE:3>USB <EOR>\n");
}

TEST(ContactLog, ModeAndBandByHandAndTheEndWhileTransmitting) {
  TempFile file;
  SimRig rig;
  std::string error;
  // Band and mode given here win over the rig, whose 14.074 MHz would be 20M and whose PKTUSB has
  // no ADIF mode. The frequency itself is still the rig's.
  auto log = AdifContactLog::open({file.path, "40M", "FT8"}, 0, error);
  ASSERT_TRUE(log);
  log->connect([] { return 1000; }, &rig);
  log->station("A", "B", "");
  log->count_started(100);
  rig.current.contact_hz = 14'074'000;
  std::snprintf(rig.current.contact_mode.data(), 16, "PKTUSB");
  rig.current.transmissions = 1;
  // While transmitting, the earlier end at 50 is out of date, so the clock's 1000 seconds count:
  // 00:16:40.
  rig.current.ptt = RigState::Ptt::Transmit;
  rig.current.last_tx_end_utc = 50;
  const std::string record = log->record_text().value_or("");
  EXPECT_NE(record.find("<TIME_OFF:6>001640 <BAND:3>40M <FREQ:6>14.074 <MODE:3>FT8 <EOR>"), std::string::npos)
      << record;
  EXPECT_EQ(record.find("NAME"), std::string::npos);  // an empty answer is left out
}

TEST(ContactLog, AFileThatCannotBeOpenedOrWrittenSaysSo) {
  std::string error;
  EXPECT_FALSE(AdifContactLog::open({"/nonexistent-dir/log.adi", "", ""}, 0, error));
  EXPECT_NE(error.find("cannot open the log '/nonexistent-dir/log.adi'"), std::string::npos) << error;

  // /dev/full takes the open and fails every write: the record goes to the
  // error output whole, once, when it is told.
  auto log = AdifContactLog::open({"/dev/full", "20M", "CW"}, 0, error);
  ASSERT_TRUE(log) << error;
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  log->set_error_output(pipe_fds[1]);
  // No rig is connected, so band and mode can come only from the options above.
  log->connect([] { return 0; }, nullptr);
  log->station("A", "B", "C");
  log->finish();
  log->tell_failure();
  log->tell_failure();  // once only
  ::close(pipe_fds[1]);
  char buffer[1024];
  // The write end is closed first, so if nothing was reported the read returns 0 instead of
  // blocking.
  const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
  ::close(pipe_fds[0]);
  const std::string said(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
  EXPECT_NE(
      said.find(
          "idminder: cannot write the log '/dev/full': No space left on device; the record:\n<CALL:1>B"),
      std::string::npos)
      << said;
  EXPECT_TRUE(said.ends_with("<EOR>\n"));
  // Searching from position 1 skips the report's own opening; another hit would mean it was told
  // twice.
  EXPECT_EQ(said.find("idminder:", 1), std::string::npos);
}

}  // namespace
}  // namespace idm::host
