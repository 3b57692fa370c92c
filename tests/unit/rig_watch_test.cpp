// SPDX-License-Identifier: GPL-3.0-or-later
// The count that follows the transmitter, on virtual time with a scripted
// rig: held after the date until a transmission begins, then by the clock
// whatever the rig does; held again after an alert while the rig receives;
// every failure of the rig counts by the clock at once; F1 ends a hold.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "timer/timer_program.h"

namespace idm::timer {
namespace {

using console::Place;
using host::RigState;
using host::sim_seconds;
using Link = RigState::Link;
using Ptt = RigState::Ptt;

struct StopRun {};

struct RecordingLog : host::ContactLog {
  std::string call;
  std::vector<std::int64_t> starts;
  int finishes = 0;
  void station(std::string_view, std::string_view other_call, std::string_view) override {
    call = other_call;
  }
  void count_started(std::int64_t utc) override { starts.push_back(utc); }
  void finish() override { ++finishes; }
};

// A receiving rig on 20 m; the program answers the questions by t = 3 s.
struct RigRun {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  RecordingLog log;
  std::vector<double> first_passes;  // seconds, one per cycle
  int exit_code = -1;

  RigRun() {
    RigState& s = host.enable_rig().current;
    s.link = Link::Connected;
    s.ptt = Ptt::Receive;
    s.hz = 14'250'000;
    std::snprintf(s.mode.data(), s.mode.size(), "USB");
    host.set_contact_log(&log);
    for (int i = 0; i < 3; ++i) host.press_at(sim_seconds(1 + i), host::KeyEvent{.make = 0x1C, .ch = 13});
    host.time_limit = sim_seconds(100'000);
  }

  static double seconds(host::HwTime t) { return static_cast<double>(t) / host::TIMER_CLOCK_HZ; }

  // The rig changes at `at` seconds.
  void rig_at(double at, Ptt ptt, Link link = Link::Connected) {
    host.rig_at(sim_seconds(at), [=, this](RigState& s) {
      if (ptt == Ptt::Transmit && s.ptt != Ptt::Transmit) {
        ++s.transmissions;
        s.last_tx_start_utc = host.utc_seconds();
      }
      s.ptt = ptt;
      s.link = link;
      if (link != Link::Connected) s.gave_up = true;
    });
  }
  void transmit(double from, double to) {
    rig_at(from, Ptt::Transmit);
    rig_at(to, Ptt::Receive);
  }

  // Runs until `cycles` cycles have had their first pass (or the program ends).
  void run(int cycles) {
    bool counting = false;
    console.frame.set_statement_observer([&](Place p) {
      if (p == Place{segment::MAIN_SCREEN, 1 << 8}) counting = false;
      if (p == Place{segment::COUNTDOWN, 5 << 8 | 12} && !counting) {
        counting = true;
        first_passes.push_back(seconds(host.now()));
        if (static_cast<int>(first_passes.size()) == cycles) throw StopRun{};
      }
    });
    try {
      exit_code = console.run([&] { program.run(); });
    } catch (const StopRun&) {
    }
  }

  std::string status_row() { return host.sim_display().row_text(console::RigWatch::STATUS_ROW); }
  void expect_status_at(double at, const std::string& text) {
    host.at(sim_seconds(at), [=, this] {
      EXPECT_NE(status_row().find(text), std::string::npos) << "at " << at << " s: " << status_row();
    });
  }
};

struct RigWatchTest : ::testing::Test, RigRun {};

TEST_F(RigWatchTest, HeldUntilTheFirstTransmissionWithTheClockRunning) {
  std::string time_at_10, time_at_20;
  host.at(sim_seconds(10), [&] {
    time_at_10 = host.sim_display().row_text(19).substr(49, 8);
    // Nothing counts: the minutes and seconds rows stay empty.
    EXPECT_EQ(host.sim_display().row_text(7), std::string(80, ' '));
    EXPECT_EQ(host.sim_display().row_text(8), std::string(80, ' '));
  });
  host.at(sim_seconds(20), [&] { time_at_20 = host.sim_display().row_text(19).substr(49, 8); });
  expect_status_at(30, "RIG  14.250000 MHz  USB  RX  WAITING FOR TRANSMISSION");
  transmit(60, 61);
  expect_status_at(70, "RIG  14.250000 MHz  USB  RX");
  host.at(sim_seconds(70), [&] { EXPECT_EQ(status_row().find("WAITING"), std::string::npos); });
  run(1);
  ASSERT_EQ(first_passes.size(), 1u);
  EXPECT_NEAR(first_passes[0], 60, 0.1);
  EXPECT_EQ(time_at_10, "14:00:10");
  EXPECT_EQ(time_at_20, "14:00:20");
  EXPECT_EQ(log.starts.size(), 1u);
  EXPECT_EQ(log.starts[0], host.utc_seconds() - static_cast<std::int64_t>(seconds(host.now())) + 60);
}

TEST_F(RigWatchTest, AfterTheAlertHeldWhileReceivingStartedByTheNextTransmission) {
  transmit(10, 20);
  // A cycle is 570 passes of a little under a second, and the alert: the
  // next count would start near 10 + 540 + 5 s.
  transmit(900, 905);
  run(2);
  ASSERT_EQ(first_passes.size(), 2u);
  EXPECT_NEAR(first_passes[0], 10, 0.1);
  EXPECT_NEAR(first_passes[1], 900, 0.1);
}

TEST_F(RigWatchTest, AfterTheAlertATransmissionInProgressStartsTheNextCountAtOnce) {
  transmit(10, 2000);
  run(3);
  ASSERT_EQ(first_passes.size(), 3u);
  const double cycle = first_passes[1] - first_passes[0];
  EXPECT_GT(cycle, 500);
  EXPECT_LT(cycle, 600);
  EXPECT_NEAR(first_passes[2] - first_passes[1], cycle, 0.5);
}

TEST_F(RigWatchTest, EveryFailureOfTheRigCountsByTheClock) {
  struct Case {
    const char* what;
    Ptt ptt;
    Link link;
    const char* status;
  };
  const Case cases[] = {
      {"connection lost", Ptt::Unknown, Link::Lost, "RIG LOST - COUNTING BY THE CLOCK"},
      {"rigctld gone", Ptt::Unknown, Link::Unreachable,
       "NO RIGCTLD AT 127.0.0.1:4532 - COUNTING BY THE CLOCK"},
      {"no PTT", Ptt::Unavailable, Link::Connected, "NO PTT FROM THE RIG - COUNTING BY THE CLOCK"},
      {"PTT error", Ptt::Failed, Link::Connected, "PTT UNREADABLE - COUNTING BY THE CLOCK"},
      {"answer outside the protocol", Ptt::Unknown, Link::BadReply, "OUTSIDE THE PROTOCOL"},
      {"reconnecting", Ptt::Unknown, Link::Connecting,
       "CONNECTING TO 127.0.0.1:4532 - COUNTING BY THE CLOCK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RigRun t;
    t.rig_at(50, c.ptt, c.link);
    t.expect_status_at(60, c.status);
    t.run(2);
    ASSERT_EQ(t.first_passes.size(), 2u);
    EXPECT_NEAR(t.first_passes[0], 50, 0.1);
    // The next cycle is not held either: it follows the first.
    EXPECT_LT(t.first_passes[1] - t.first_passes[0], 600);
    ASSERT_EQ(t.log.starts.size(), 1u);
  }
}

TEST_F(RigWatchTest, FirstAnswerStillToComeHoldsAndAFailedFirstConnectionDoesNot) {
  // Connecting for the first time: the first answer decides.
  host.sim_rig().current.link = Link::Connecting;
  host.sim_rig().current.ptt = Ptt::Unknown;
  rig_at(30, Ptt::Receive);
  transmit(40, 41);
  run(1);
  ASSERT_EQ(first_passes.size(), 1u);
  EXPECT_NEAR(first_passes[0], 40, 0.1);

  RigRun t;
  t.host.sim_rig().current.link = Link::Connecting;
  t.host.sim_rig().current.ptt = Ptt::Unknown;
  t.rig_at(30, Ptt::Unknown, Link::Unreachable);
  t.run(1);
  ASSERT_EQ(t.first_passes.size(), 1u);
  EXPECT_NEAR(t.first_passes[0], 30, 0.1);
}

TEST_F(RigWatchTest, TransmittingAtTheEndOfStationEntryCountsAtOnce) {
  rig_at(2.5, Ptt::Transmit);
  run(1);
  ASSERT_EQ(first_passes.size(), 1u);
  EXPECT_NEAR(first_passes[0], 3, 0.1);
  ASSERT_EQ(log.starts.size(), 1u);
  EXPECT_EQ(log.starts[0], host.utc_seconds() - static_cast<std::int64_t>(seconds(host.now())) + 2);
}

TEST_F(RigWatchTest, F1EndsTheHold) {
  host.press_at(sim_seconds(100), host::KeyEvent{.make = host::scan::F1});
  std::optional<std::string> thanks;
  console.frame.set_statement_observer([&](Place p) {
    if (p == Place{segment::EXIT_HANDLER, 5 << 8}) thanks = host.sim_display().row_text(10).substr(23, 32);
  });
  exit_code = console.run([&] { program.run(); });
  EXPECT_EQ(exit_code, 0);
  EXPECT_EQ(thanks, "THANKS FOR USING Q7RVK IDMINDER!");
  EXPECT_GE(seconds(host.now()), 100);
  EXPECT_LT(seconds(host.now()), 103);
  EXPECT_TRUE(log.starts.empty());  // the count never began
  EXPECT_EQ(log.finishes, 1);       // the log is written at the end all the same
}

TEST(RigWatchStatus, Texts) {
  RigState s;
  s.link = Link::Connected;
  s.ptt = Ptt::Transmit;
  s.hz = 7'074'000;
  std::snprintf(s.mode.data(), s.mode.size(), "PKTUSB");
  EXPECT_EQ(console::RigWatch::status_of(s, "rig:4532", false).text, "RIG  7.074000 MHz  PKTUSB  TX");
  s.ptt = Ptt::Unknown;
  s.hz = 0;
  s.mode = {};
  EXPECT_EQ(console::RigWatch::status_of(s, "rig:4532", false).text, "RIG  ");
  s.link = Link::Connecting;
  EXPECT_EQ(console::RigWatch::status_of(s, "rig:4532", false).text, "RIG: CONNECTING TO rig:4532");
}

}  // namespace
}  // namespace idm::timer
