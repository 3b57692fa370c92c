// SPDX-License-Identifier: GPL-3.0-or-later
// Printer echo (Ctrl+PrtSc) with stand-in print spoolers on PATH: one that
// prints, one that never takes the text, one that refuses, and none at all.
// The timer goes on counting, every end comes, and the terminal comes back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

enum class Spooler { Prints, NeverReads, Refuses, Missing };

struct PrinterCase {
  const char* name;
  Spooler spooler;
  bool kitty;
};

void PrintTo(const PrinterCase& c, std::ostream* os) {
  *os << c.name;
}

class PrinterEcho : public ::testing::TestWithParam<PrinterCase> {
 protected:
  // An `lp` in a directory of its own, the only one on the program's PATH
  // besides the system's (none at all for a missing print system).
  RunOptions options() {
    const std::string bin = dir_.file("bin");
    mkdir(bin.c_str(), 0755);
    // Each spooler adds a line to `started` as it starts, and one that
    // prints adds a line to `ended` once it has written its whole job.
    const std::string started = "echo >> " + dir_.file("started") + "\n";
    std::string body;
    switch (GetParam().spooler) {
      case Spooler::Prints:
        body = started + "cat >> " + dir_.file("job") + "\necho >> " + dir_.file("ended");
        break;
      case Spooler::NeverReads:
        // Hangs on until the test's directory goes away.
        body = started + "while [ -d " + dir_.path() + " ]; do sleep 0.05; done";
        break;
      case Spooler::Refuses:
        body = started + "echo 'lp: Error - no default destination available.' >&2; exit 1";
        break;
      case Spooler::Missing: break;
    }
    std::string path = bin;
    if (GetParam().spooler != Spooler::Missing) {
      const std::string lp = bin + "/lp";
      std::ofstream(lp) << "#!/bin/sh\n" << body << "\n";
      chmod(lp.c_str(), 0755);
      path += ":/usr/bin:/bin";
    }
    RunOptions o;
    o.kitty = GetParam().kitty;
    o.argv = {"/usr/bin/env", "PATH=" + path, IDMINDER_BINARY};
    return o;
  }

  // Ctrl with PrtSc as kitty sends it, or with the keypad * of a legacy
  // terminal; one key press, so it ends one pause.
  std::string ctrl_prtsc() const { return GetParam().kitty ? KeySet::tap(57361, 5) : "\x1bO5j"; }
  // A key press that ends a pause and does nothing else.
  std::string any_key() const { return GetParam().kitty ? KeySet::kShiftPress : "a"; }

  std::string read_file(std::string_view name) const {
    std::stringstream read;
    read << std::ifstream(dir_.file(name)).rdbuf();
    return read.str();
  }
  // Waits until the file `name` has `lines` lines; the limit only catches a
  // hang (a spooler is a process of its own, which a busy machine may start
  // late).
  bool wait_for_lines(std::string_view name, std::size_t lines) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (read_file(name).size() < lines) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(10'000);
    }
    return true;
  }
  bool spooler_started() const { return wait_for_lines("started", 1); }
  // The printed jobs, once the `jobs` spoolers have ended (the program does
  // not wait for them at its end).
  std::string printed_jobs(std::size_t jobs) const {
    EXPECT_TRUE(wait_for_lines("ended", jobs)) << read_file("ended").size() << " of " << jobs << " ended";
    return read_file("job");
  }

  static void expect_terminal_back(PtyTerminal& t) {
    std::string why;
    EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(t.kitty_stack_depth(), 0u);
  }

  TempDir dir_;
};

using PrinterEchoWorks = PrinterEcho;
using PrinterEchoFails = PrinterEcho;

// Echo on, echo off and on again, the count going on all the while, and F1.
TEST_P(PrinterEchoWorks, CountGoesOnAndF1Ends) {
  IdminderRun run(options());
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  // Each press also ends the running pause, like any key.
  t.send(ctrl_prtsc());
  ASSERT_TRUE(run.wait_for_pass(567)) << t.screen_text();
  ASSERT_TRUE(run.step_pass(567, any_key())) << t.screen_text();
  ASSERT_TRUE(run.step_pass(566, ctrl_prtsc())) << t.screen_text();
  ASSERT_TRUE(run.step_pass(565, ctrl_prtsc())) << t.screen_text();
  ASSERT_TRUE(run.step_pass(564, any_key())) << t.screen_text();
  EXPECT_TRUE(spooler_started());

  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
  expect_terminal_back(t);
  if (GetParam().spooler == Spooler::Prints) {
    // Two jobs (echo on, off, on, and the end) hold what was written while
    // echo was on, lines ended CR LF.
    const std::string job = printed_jobs(2);
    EXPECT_NE(job.find(" SECONDS LEFT UNTIL ID TIME \r\n"), std::string::npos) << job;
    EXPECT_NE(job.find("THANKS FOR USING Q7RVK IDMINDER!\r\n"), std::string::npos) << job;
  }
}

INSTANTIATE_TEST_SUITE_P(Spoolers, PrinterEchoWorks,
                         ::testing::Values(PrinterCase{"Prints", Spooler::Prints, false},
                                           PrinterCase{"NeverReads", Spooler::NeverReads, false},
                                           PrinterCase{"NeverReadsKitty", Spooler::NeverReads, true}),
                         [](const auto& info) { return info.param.name; });

// The next printed text after echo on reports the printer error, and the
// key prompt's key ends the program.
TEST_P(PrinterEchoFails, ReportedAsDeviceUnavailable) {
  IdminderRun run(options());
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  t.send(ctrl_prtsc());
  ASSERT_TRUE(t.wait_for_text("Hit any key to return to system", kWaitMs)) << t.screen_text();
  EXPECT_TRUE(t.contains("Device unavailable in module IDMINDER at address ")) << t.screen_text();
  ASSERT_TRUE(run.settle(300));
  EXPECT_TRUE(t.running()) << "ended without the key";
  t.send(run.keys().text("x"));
  EXPECT_EQ(t.wait_exit(), 0);
  expect_terminal_back(t);
}

INSTANTIATE_TEST_SUITE_P(Spoolers, PrinterEchoFails,
                         ::testing::Values(PrinterCase{"Refuses", Spooler::Refuses, false},
                                           PrinterCase{"Missing", Spooler::Missing, false}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace idm::e2e
