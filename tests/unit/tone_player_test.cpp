// SPDX-License-Identifier: GPL-3.0-or-later
// Speaker tones on virtual time: rounding, units, periods, waits and errors.
#include <gtest/gtest.h>

#include "console/console.h"
#include "host/sim/sim_host.h"

namespace idm::console {
namespace {

// Plays tones through a console on a simulated host, then checks which segments reached the tone
// output and when each call returned. Segment starts and lengths count player periods while
// host.now() is virtual time, so comparisons between them multiply by PLAYER_PERIOD. Most tests go
// through run(), which turns a refused argument into an error code and ends the program
// afterwards, cutting off any sound still queued. A test that needs the full sound has to wait for
// it inside the run.
struct ToneTest : ::testing::Test {
  host::SimHost host;
  Console console{host};
  host::SimTones& out = host.sim_tones();
  void SetUp() override {
    host.sim_stdio().output_console = false;  // error reports without the key prompt
  }
  // Runs calls inside the frame, so argument errors end the program.
  std::uint16_t run(const std::function<void()>& calls) {
    console.run([&] {
      calls();
      console.frame.end_program();
    });
    // Zero when all calls were accepted and the program ended normally.
    return console.frame.error_code();
  }
};

TEST_F(ToneTest, DurationsGiveUnitsAndPeriods) {
  struct Case {
    float duration;
    std::uint32_t periods;
  };  // 0 periods: nothing queued
  // Whole durations give 33 periods per unit: 2 gives 66, 3 gives 99. Short fractions don't follow
  // that rate exactly, and 0.02 is too short to queue anything. The count is capped at 65,535,
  // which 1,986 * 33 = 65,538 would exceed.
  const Case cases[] = {{2.0f, 66}, {3.0f, 99},  {0.02f, 0},          {0.03f, 1},
                        {0.25f, 9}, {0.75f, 24}, {65'535.4f, 65'535}, {1'986.0f, 65'535}};
  for (const auto& c : cases) {
    host::SimHost h;
    Console con(h);
    con.frame.set_services({});
    con.tones.start();
    con.tones.play_tone(800, c.duration);
    if (c.periods == 0) {
      EXPECT_TRUE(h.sim_tones().segments.empty()) << c.duration;
    } else {
      ASSERT_EQ(h.sim_tones().segments.size(), 1u) << c.duration;
      EXPECT_EQ(h.sim_tones().segments[0].periods, c.periods) << c.duration;
    }
  }
}

TEST_F(ToneTest, FrequenciesGiveDivisors) {
  // The divisor is 1,193,180 divided by the frequency with the fraction dropped: 1,193,180 / 900 =
  // 1325.8 gives 1325. Frequency 0 is a silent interval with a fixed divisor, 18, and 37 is the
  // lowest audible frequency accepted.
  const std::pair<std::int16_t, std::uint16_t> cases[] = {
      {800, 1491}, {900, 1325}, {37, 32'248}, {32'767, 36}, {0, 18}};
  EXPECT_EQ(run([&] {
              for (auto [f, d] : cases) console.tones.play_tone(f, 0.03f);
            }),
            0);
  ASSERT_EQ(out.segments.size(), std::size(cases));
  for (std::size_t i = 0; i < out.segments.size(); ++i) EXPECT_EQ(out.segments[i].divisor, cases[i].second);
}

TEST_F(ToneTest, ArgumentErrors) {
  EXPECT_EQ(run([&] { console.tones.play_tone(800, -1.0f); }), error::ILLEGAL_FUNCTION_CALL);
  // Just past the limit: 65,535.4 still rounds down to 65,535 and is accepted.
  EXPECT_EQ(run([&] { console.tones.play_tone(800, 65'535.5f); }), error::ILLEGAL_FUNCTION_CALL);
  EXPECT_EQ(run([&] { console.tones.play_tone(-5, 1.0f); }), error::ILLEGAL_FUNCTION_CALL);
}

TEST_F(ToneTest, BadFrequencyIsRefusedOnlyAfterTheWaitAndQueuedTonesPlayOn) {
  host::HwTime refused_at = -1;
  EXPECT_EQ(run([&] {
              console.tones.play_tone(800, 2.0f);
              console.tones.play_tone(800, 2.0f);
              console.tones.play_tone(800, 2.0f);
              // Taken after the third tone's own wait, so any later time comes from the refused
              // call.
              refused_at = host.now();
              // One below the lowest accepted frequency, with tones still queued ahead of it.
              console.tones.play_tone(36, 2.0f);
            }),
            error::ILLEGAL_FUNCTION_CALL);
  EXPECT_EQ(out.segments.size(), 3u);
  EXPECT_GT(host.now(), refused_at);  // it waited before refusing
  // The end of the program cut off what was still queued.
  ASSERT_EQ(out.cuts.size(), 1u);
}

TEST_F(ToneTest, ZeroDurationSilencesWhateverTheFrequency) {
  EXPECT_EQ(run([&] {
              console.tones.play_tone(800, 2.0f);
              console.tones.play_tone(900, 3.0f);
              // Frequency 5 would be refused with a longer duration; a zero duration takes effect
              // without that check.
              console.tones.play_tone(5, 0.0f);
              EXPECT_FALSE(console.tones.player_running());
              EXPECT_EQ(console.tones.tones_waiting(), 0);
            }),
            0);
  // The cut comes from the zero duration. By the end of the program nothing is playing, so no
  // second one is added.
  EXPECT_EQ(out.cuts.size(), 1u);
}

TEST_F(ToneTest, SilentIntervalDelaysTheToneBehindIt) {
  run([&] {
    console.tones.play_tone(0, 5.0f);
    console.tones.play_tone(800, 2.0f);
  });
  ASSERT_EQ(out.segments.size(), 2u);
  EXPECT_EQ(out.segments[0].periods, 165u);
  // Silence is queued like a tone: 5 * 33 = 165 periods pass before the next one starts.
  EXPECT_EQ(out.segments[1].start, out.segments[0].start + 165);
}

TEST_F(ToneTest, TheAlertIsContinuousAndEachCallReturnsTwoTonesAhead) {
  std::vector<host::HwTime> returned;
  run([&] {
    for (int pair = 0; pair < 12; ++pair) {
      console.tones.play_tone(800, 2.0f);
      returned.push_back(host.now());
      console.tones.play_tone(900, 3.0f);
      returned.push_back(host.now());
    }
    // The program ends only after the sound did, so nothing is cut.
    console.tones.wait_until_stopped();
  });
  ASSERT_EQ(out.segments.size(), 24u);
  for (std::size_t i = 0; i < 24; ++i) {
    EXPECT_EQ(out.segments[i].divisor, i % 2 == 0 ? 1491 : 1325);
    EXPECT_EQ(out.segments[i].periods, i % 2 == 0 ? 66u : 99u);
    if (i > 0) {
      // Each segment starts in the very period where the one before it ends, so there is no gap.
      EXPECT_EQ(out.segments[i].start, out.segments[i - 1].start + out.segments[i - 1].periods);
    }
  }
  const std::int64_t first = out.segments[0].start;
  const std::int64_t end = out.segments[23].start + 99;
  // Twelve pairs of 66 + 99 periods make 1,980.
  EXPECT_EQ(end - first, 1980);
  EXPECT_EQ(returned[0], 0);
  EXPECT_EQ(returned[1], 0);  // the first tone had not begun yet
  // From the third call on: when the tone two ahead has one period left.
  for (std::size_t i = 2; i < 24; ++i) {
    // For example, the third call returns when the first tone, 66 periods long, has played 65.
    const auto& ahead = out.segments[i - 2];
    EXPECT_EQ(returned[i], (ahead.start + ahead.periods - 1) * PLAYER_PERIOD) << i;
  }
  // One period left of the tone two back, plus the last two tones: 1 + 66 + 99 = 166.
  EXPECT_EQ(end * PLAYER_PERIOD - returned[23], 166 * PLAYER_PERIOD);
  EXPECT_TRUE(out.cuts.empty());
}

TEST_F(ToneTest, BellWaitsForTheTonesToEnd) {
  run([&] {
    console.tones.play_tone(800, 2.0f);
    console.screen.ring_bell();
  });
  // The bell returns only after all 66 periods, not one period early as a waiting play_tone does.
  EXPECT_EQ(host.now(), (out.segments[0].start + 66) * PLAYER_PERIOD);
  EXPECT_EQ(host.sim_display().bells, 1);
}

TEST_F(ToneTest, KeyPressDoesNotEndTheWait) {
  host.press_at(10, host::KeyEvent{.make = 0x1E, .ch = 'a'});
  std::vector<host::HwTime> returned;
  run([&] {
    for (int i = 0; i < 3; ++i) {
      console.tones.play_tone(800, 2.0f);
      returned.push_back(host.now());
    }
  });
  // The same moment as without a key: 66 - 1 = 65 periods into the first tone, long after the
  // press at time 10.
  EXPECT_EQ(returned[2], (out.segments[0].start + 65) * PLAYER_PERIOD);
}

}  // namespace
}  // namespace idm::console
