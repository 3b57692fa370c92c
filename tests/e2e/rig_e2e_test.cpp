// SPDX-License-Identifier: GPL-3.0-or-later
// The timer that follows the transmitter, against a real rigctld with the
// dummy rig, keyed from a second connection as an operator's rig would be;
// and the contact's log, read back with a strict ADI reader.
#include <gtest/gtest.h>
#include <signal.h>

#include <ctime>
#include <set>
#include <string>

#include "idminder_run.h"
#include "rig_station.h"

namespace idm::e2e {
namespace {

// Runs the real program on a pseudo-terminal against a rig and checks three things: when the count
// is held or runs, what the status row says, and what the log holds. The rig is either a real
// rigctld, keyed with T commands over its own connection, or a RecordingRig that notes each line
// it is sent. The helpers wait on the screen instead of sleeping, since screen, program and rig
// move independently. Times in the log are checked against clock readings taken around the step
// that should set them. The log is read only after the program has ended.
constexpr int STATUS_ROW = 24;
// Shown on the status row while the count is held; its absence there is taken as the sign that the
// count has been released.
constexpr std::string_view WAITING = "WAITING FOR TRANSMISSION";
// With --minutes=1 a count is 30 passes: the first shows 28 seconds.
constexpr int FIRST_PASS = 28;

// Extra arguments go after the fixed ones, so a test can add --log without repeating the
// one-minute count that FIRST_PASS depends on.
std::vector<std::string> rig_args(const std::string& address, const std::vector<std::string>& more = {}) {
  std::vector<std::string> argv = {IDMINDER_BINARY, "--minutes=1", "--rig=" + address};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

RunOptions options_with(std::vector<std::string> argv) {
  RunOptions options;
  options.argv = std::move(argv);
  return options;
}

// The whole 80-column row comes back with its blanks, so an unused row compares equal to 80
// spaces.
std::string status(const IdminderRun& run) {
  return run.text(STATUS_ROW, 1, 80);
}

bool status_says(IdminderRun& run, std::string_view text) {
  // The screen is read again through `run` at each check, so the text may turn up at any moment
  // until the wait runs out.
  return run.term().wait_until(
      [&](const PtyTerminal&) { return status(run).find(text) != std::string::npos; }, kWaitMs);
}

// Held: the status row waits, rows 7 and 8 stay empty, and a key press
// (which would end a pause) starts nothing.
void expect_held(IdminderRun& run) {
  // A failed ASSERT leaves only this helper, not the test that called it; that is also why it
  // returns void.
  ASSERT_TRUE(status_says(run, WAITING)) << run.term().screen_text();
  run.term().send("a");
  // The key needs time to take effect before the row is read again; checked at once, the old
  // screen would pass whatever the key had done.
  ASSERT_TRUE(run.settle());
  EXPECT_NE(status(run).find(WAITING), std::string::npos) << run.term().screen_text();
  EXPECT_EQ(run.text(7, 1, 80), std::string(80, ' '));
  EXPECT_EQ(run.text(8, 1, 80), std::string(80, ' '));
}

// Races the count with keys to its alert, and on to the next main screen.
bool through_the_alert(IdminderRun& run) {
  // The order matters: the reset text is awaited before [F1], so that a main screen from before
  // the alert cannot be taken for the next one.
  if (!run.race([&] { return run.id_now_shown(); })) return false;
  return run.term().wait_for_text("TIMER RESET", kWaitMs) &&
         run.term().wait_until([&](const PtyTerminal&) { return run.text(22, 24, 4) == "[F1]"; }, kWaitMs);
}

AdiFile read_log(const std::string& path) {
  std::string error;
  // If the text does not parse, the failure shows the reader's message and the whole file, and an
  // empty AdiFile is returned. The callers' check on the number of records then stops them before
  // records[0] is touched.
  const auto file = read_adi(read_text_file(path), error);
  EXPECT_TRUE(file) << error << "\n" << read_text_file(path);
  return file.value_or(AdiFile{});
}

TEST(RigE2e, HeldUntilTransmittingRunsThenHeldAgainAfterTheAlert) {
  Rigctld rig;
  // Frequency and mode while receiving: the dummy reports another VFO's while it transmits.
  ASSERT_EQ(rig.command("F 14250000"), "RPRT 0");
  ASSERT_EQ(rig.command("M USB 2400"), "RPRT 0");
  TempDir dir;
  // The rig was set up before this start, so the very first reading already has the frequency and
  // mode that the log is to show.
  IdminderRun run(options_with(rig_args(rig.address(), {"--log", dir.file("qso.adi")})));
  run.enter_stations("q7abc", "w1aw", "Jos\u00e9");
  expect_held(run);
  // 14250000 Hz from the F command is shown in MHz with six decimals.
  EXPECT_NE(status(run).find("14.250000 MHz  USB  RX"), std::string::npos) << status(run);

  // `before` and `after` enclose the moment of keying. The count starts only on transmission, so a
  // TIME_ON taken when the call signs were entered could fall ahead of `before`.
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(rig.command("T 1"), "RPRT 0");
  ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
  const std::int64_t after = std::time(nullptr);
  // The count and the status row are separate signs, so TX is awaited by itself before the row is
  // checked for the missing wait text.
  ASSERT_TRUE(status_says(run, "TX")) << status(run);
  EXPECT_EQ(status(run).find(WAITING), std::string::npos);
  // By the clock from here, whatever the rig does.
  ASSERT_EQ(rig.command("T 0"), "RPRT 0");
  // RX must be on the row before the count is stepped; otherwise the step could pass while the
  // program still believed the rig was transmitting.
  ASSERT_TRUE(status_says(run, "RX"));
  ASSERT_TRUE(run.step_pass(FIRST_PASS)) << run.term().screen_text();

  // Receiving after the alert: held again until the next transmission.
  ASSERT_TRUE(through_the_alert(run)) << run.term().screen_text();
  expect_held(run);
  // This second transmission moves the end of the contact: TIME_OFF has to come from its end, not
  // from the first one's.
  ASSERT_EQ(rig.command("T 1"), "RPRT 0");
  ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
  ASSERT_EQ(rig.command("T 0"), "RPRT 0");
  ASSERT_TRUE(status_says(run, "RX"));
  // Read after RX is seen and before F1, so it is an upper limit for TIME_OFF. A time taken at the
  // program's exit could lie beyond it.
  const std::int64_t last_end = std::time(nullptr);

  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(run.term().wait_exit(), 0);
  const AdiFile log = read_log(dir.file("qso.adi"));
  // Only the first four characters are compared, so any 3.1.x version passes.
  EXPECT_EQ(log.header.at("ADIF_VER").substr(0, 4), "3.1.");
  EXPECT_EQ(log.header.at("PROGRAMID"), "IDMINDER");
  EXPECT_TRUE(log.header.contains("PROGRAMVERSION"));
  EXPECT_TRUE(log.header.contains("CREATED_TIMESTAMP"));
  ASSERT_EQ(log.records.size(), 1u);
  const auto& r = log.records[0];
  EXPECT_EQ(r.at("CALL"), "W1AW");
  // The accent is dropped because read_adi refuses any data outside printable ASCII.
  EXPECT_EQ(r.at("NAME"), "JOSE");
  EXPECT_EQ(r.at("STATION_CALLSIGN"), "Q7ABC");
  EXPECT_EQ(r.at("BAND"), "20M");
  // The log gives MHz without trailing zeros, so 14250000 Hz becomes 14.25, which lies in the 20
  // metre band. The rig's USB is split into mode SSB and submode USB.
  EXPECT_EQ(r.at("FREQ"), "14.25");
  EXPECT_EQ(r.at("MODE"), "SSB");
  EXPECT_EQ(r.at("SUBMODE"), "USB");
  const std::int64_t on = adif_utc(r.at("QSO_DATE"), r.at("TIME_ON"));
  EXPECT_GE(on, before);
  EXPECT_LE(on, after);
  // The end of the last transmission.
  const std::int64_t off = adif_utc(r.at("QSO_DATE_OFF"), r.at("TIME_OFF"));
  // Strictly later, because a whole raced count and its alert lie between the first keying and the
  // last release.
  EXPECT_GT(off, on);
  EXPECT_LE(off, last_end);
}

TEST(RigE2e, CountsByTheClockWhenTheRigCannotBeRead) {
  // `rigctld` says whether one is started, `with_ptt` whether it can report transmission, and
  // `killed_during_run` whether it is stopped once the count is running. `status` is a part of the
  // row, not all of it: the first case ends at the colon because the port differs from run to run.
  struct Case {
    const char* what;
    bool rigctld, with_ptt, killed_during_run;
    const char* status;
  };
  const Case cases[] = {
      {"nothing listens at the address", false, false, false, "NO RIGCTLD AT 127.0.0.1:"},
      {"the rig gives no PTT", true, false, false,
       "RIG  145.000000 MHz  FM  NO PTT FROM THE RIG - COUNTING BY THE CLOCK"},
      {"rigctld killed during the run", true, true, true, "RIG LOST - COUNTING BY THE CLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew on each turn, so the rigctld of one case is stopped before the next case begins.
    std::optional<Rigctld> rig;
    // Stands only when no rigctld is started; otherwise the address of the running one replaces
    // it.
    std::string address = "127.0.0.1:" + std::to_string(free_port());
    if (c.rigctld) {
      rig.emplace(c.with_ptt);
      address = rig->address();
    }
    IdminderRun run(options_with(rig_args(address)));
    run.enter_stations("q7abc", "w1aw", "bob");
    // Only this case has a readable PTT at the start, so only here is the count held and in need
    // of a T 1. In the others it must start without any keying.
    if (c.killed_during_run) {
      expect_held(run);
      ASSERT_EQ(rig->command("T 1"), "RPRT 0");
      ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
      rig->kill();
    } else {
      ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
    }
    ASSERT_TRUE(status_says(run, c.status)) << run.term().screen_text();
    if (!c.rigctld) {
      // The port left out of the expected text is checked here through the full address.
      EXPECT_NE(status(run).find(address), std::string::npos) << status(run);
    }
    // And the next count follows the alert by itself, the status row still
    // saying why (some tries to connect later).
    ASSERT_TRUE(through_the_alert(run)) << run.term().screen_text();
    // No transmission is sent before this pass: a rig that cannot be read must not hold the next
    // count either.
    ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
    EXPECT_NE(status(run).find(c.status), std::string::npos) << status(run);
    ASSERT_TRUE(run.press_f1_until_thanks(true));
    EXPECT_EQ(run.term().wait_exit(), 0);
  }
}

TEST(RigE2e, ARigctldStartedLaterTakesOverAtTheNextCount) {
  // The port is picked first, so that the program starts with nothing listening there and the
  // rigctld started later appears at the address it already tries.
  const int port = free_port();
  IdminderRun run(options_with(rig_args("127.0.0.1:" + std::to_string(port))));
  run.enter_stations("q7abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
  ASSERT_TRUE(status_says(run, "NO RIGCTLD AT")) << run.term().screen_text();
  Rigctld rig(true, port);
  // Tried again every few seconds; the running count goes on by the clock.
  ASSERT_TRUE(status_says(run, "RIG  145.000000 MHz  FM  RX")) << run.term().screen_text();
  // The dummy is receiving, yet the count in progress still runs to its alert; only the count
  // after it is held.
  ASSERT_TRUE(through_the_alert(run)) << run.term().screen_text();
  expect_held(run);
  ASSERT_EQ(rig.command("T 1"), "RPRT 0");
  ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(run.term().wait_exit(), 0);
}

TEST(RigE2e, OnlyReadsAreSent) {
  // It answers t with 0, meaning receiving, so the program stays in its wait and keeps asking.
  RecordingRig rig;
  TempDir dir;
  IdminderRun run(options_with(rig_args(rig.address(), {"--log", dir.file("qso.adi")})));
  run.enter_stations("q7abc", "w1aw", "bob");
  ASSERT_TRUE(status_says(run, "14.250000 MHz  USB  RX  WAITING FOR TRANSMISSION"))
      << run.term().screen_text();
  // Rounds go on while it waits: a dozen reads.
  ASSERT_TRUE(run.term().wait_until([&](const PtyTerminal&) { return rig.lines().size() >= 12; }, kWaitMs));
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(run.term().wait_exit(), 0);
  // The small letters read PTT, frequency and mode; in rigctld's protocol the capitals T, F and M
  // would set them.
  const std::set<std::string> reads = {"t", "f", "m"};
  std::set<std::string> seen;
  for (const std::string& line : rig.lines()) {
    EXPECT_TRUE(reads.contains(line)) << "sent: '" << line << "'";
    seen.insert(line);
  }
  // The loop alone would also pass if one of the reads never came; comparing the sets requires all
  // three.
  EXPECT_EQ(seen, reads);
}

TEST(RigE2e, ARigThatNeverAnswersIsLostWithinASecondAndCountsByTheClock) {
  // The connection is accepted but no line is answered, so the program has to give up on silence,
  // not on a refused connection.
  RecordingRig rig(false);
  IdminderRun run(options_with(rig_args(rig.address())));
  run.enter_stations("q7abc", "w1aw", "bob");
  // Nothing keys this rig, so reaching the first pass shows that its silence does not hold the
  // count.
  ASSERT_TRUE(run.wait_for_pass(FIRST_PASS)) << run.term().screen_text();
  ASSERT_TRUE(status_says(run, "RIG LOST - COUNTING BY THE CLOCK")) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(run.term().wait_exit(), 0);
  // Asked, once per connection: nothing more is sent to a rig that has not answered.
  for (const std::string& line : rig.lines()) EXPECT_TRUE(line == "t" || line == "f" || line == "m") << line;
}

TEST(LogE2e, BandAndModeByHandWithoutARig) {
  TempDir dir;
  const std::string path = dir.file("qso.adi");
  IdminderRun run(options_with({IDMINDER_BINARY, "--log", path, "--band", "40m", "--mode", "cw"}));
  const std::int64_t before = std::time(nullptr);
  // The blanks around the call sign and the small letters must be gone in the log, and the accent
  // dropped from the name.
  run.enter_stations("q7abc", "  dl1xyz ", "J\u00f6rg");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  // Splits the run in two: the contact must begin no later than this reading and end no earlier.
  const std::int64_t first_pass = std::time(nullptr);
  // No rig: no status row.
  EXPECT_EQ(status(run), std::string(80, ' '));
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(run.term().wait_exit(), 0);
  const std::int64_t end = std::time(nullptr);
  const AdiFile log = read_log(path);
  ASSERT_EQ(log.records.size(), 1u);
  const auto& r = log.records[0];
  const std::map<std::string, std::string> fixed = {
      {"CALL", "DL1XYZ"}, {"NAME", "JORG"}, {"STATION_CALLSIGN", "Q7ABC"}, {"BAND", "40M"}, {"MODE", "CW"}};
  for (const auto& [name, value] : fixed) EXPECT_EQ(r.at(name), value) << name;
  EXPECT_FALSE(r.contains("FREQ"));
  EXPECT_FALSE(r.contains("SUBMODE"));
  // Five fixed fields and four for the times make nine, so any further field in the record fails
  // here.
  EXPECT_EQ(r.size(), fixed.size() + 4);  // and the two dates and times
  const std::int64_t on = adif_utc(r.at("QSO_DATE"), r.at("TIME_ON"));
  const std::int64_t off = adif_utc(r.at("QSO_DATE_OFF"), r.at("TIME_OFF"));
  EXPECT_GE(on, before);
  EXPECT_LE(on, first_pass);
  EXPECT_GE(off, first_pass);
  EXPECT_LE(off, end);

  // A second run appends its record under the same header.
  IdminderRun second(options_with({IDMINDER_BINARY, "--log", path, "--band", "40m", "--mode", "cw"}));
  second.enter_stations("q7abc", "k2abc", "ann");
  ASSERT_TRUE(second.wait_for_pass(568));
  ASSERT_TRUE(second.press_f1_until_thanks(true));
  ASSERT_EQ(second.term().wait_exit(), 0);
  // A second header would not get through read_adi, which takes header text and <EOH> only at the
  // start. A successful parse with two records therefore shows that the file was appended to
  // properly.
  const AdiFile both = read_log(path);
  ASSERT_EQ(both.records.size(), 2u);
  EXPECT_EQ(both.records[1].at("CALL"), "K2ABC");
}

TEST(LogE2e, RefusedBeforeTheTerminalIsTouched) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--log", "x.adi"},
       "idminder: a log needs the band and the mode: add --rig, or both --band and --mode"},
      {{"--log", "/nonexistent-dir/x.adi", "--band", "20m", "--mode", "ssb"},
       "idminder: cannot open the log '/nonexistent-dir/x.adi': No such file or directory"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {IDMINDER_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    IdminderRun run(options_with(argv));
    // Both cases end with status 2 without a key being sent.
    ASSERT_EQ(run.term().wait_exit(), 2) << c.message;
    EXPECT_NE(run.term().output().find(c.message), std::string::npos) << run.term().output();
    EXPECT_FALSE(run.term().alt_screen());
    EXPECT_TRUE(run.term().terminal_settings_restored());
    // Not one escape byte may be written, so the arguments and the log have to be checked before
    // any screen setup.
    EXPECT_EQ(run.term().output().find("\x1b"), std::string::npos) << "the terminal was touched";
  }
}

TEST(LogE2e, ARecordThatCannotBeWrittenGoesToStandardErrorAfterTheTerminal) {
  // /dev/full opens, and takes no write.
  IdminderRun run(options_with({IDMINDER_BINARY, "--log", "/dev/full", "--band", "20m", "--mode", "ssb"}));
  run.enter_stations("q7abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  // The failed write does not change the exit status; the message and the record on the terminal
  // are the only signs of it.
  ASSERT_EQ(run.term().wait_exit(), 0);
  const std::string& out = run.term().output();
  const auto said =
      out.find("idminder: cannot write the log '/dev/full': No space left on device; the record:");
  ASSERT_NE(said, std::string::npos) << out;
  // After the terminal was given back (its cursor shown again), the whole record.
  EXPECT_NE(out.rfind("\x1b[?25h", said), std::string::npos);
  // The search starts at the message, so the record must follow it. Together with the next check
  // it covers the start and the end of the record; the times between them vary.
  EXPECT_NE(out.find("<CALL:4>W1AW <NAME:3>BOB <STATION_CALLSIGN:5>Q7ABC", said), std::string::npos);
  EXPECT_NE(out.find("<BAND:3>20M <MODE:3>SSB <EOR>", said), std::string::npos);
  EXPECT_TRUE(run.term().terminal_settings_restored());
}

TEST(LogE2e, TheRecordIsWrittenAfterSighup) {
  TempDir dir;
  const std::string path = dir.file("qso.adi");
  IdminderRun run(options_with({IDMINDER_BINARY, "--log", path, "--band", "2m", "--mode", "fm"}));
  run.enter_stations("q7abc", "w1aw", "bob");
  // The signal is sent only once the count is running, so there is a contact to log.
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ::kill(run.term().pid(), SIGHUP);
  // The exit status keeps the signal number, 128 + 1 = 129, although the record is still written
  // on the way out.
  EXPECT_EQ(run.term().wait_exit(), 128 + SIGHUP);
  const AdiFile log = read_log(path);
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].at("CALL"), "W1AW");
  EXPECT_EQ(log.records[0].at("BAND"), "2M");
}

}  // namespace
}  // namespace idm::e2e
