// What a countdown pass sends to the display: everything a pass draws goes
// out in the one write made when the pass pauses.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "timer/timer_program.h"

namespace idm::timer {
namespace {

using console::Place;

constexpr Place AFTER_PASS_PAUSE{segment::COUNTDOWN, 5 << 8 | 14};

TEST(CountdownOutput, OneDisplayWritePerCountedSecond) {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  for (int i = 0; i < 3; ++i)
    host.press_at(host::sim_seconds(1.3 + i), host::KeyEvent{.make = host::scan::ENTER, .ch = 13});
  // Writes seen after each counted second.
  std::vector<int> writes;
  writes.reserve(600);
  console.frame.set_statement_observer([&](Place p) {
    if (p != AFTER_PASS_PAUSE) return;
    writes.push_back(host.sim_display().writes);
    if (writes.size() == 500) host.sim_keyboard().deliver(host::KeyEvent{.make = host::scan::F1});
  });
  host.time_limit = host::sim_seconds(3'600);
  EXPECT_EQ(console.run([&] { program.run(); }), 0);
  ASSERT_EQ(writes.size(), 500u);
  // Every counted second after the first: its pass's three changed lines
  // (minutes, seconds, time of day) in one write.
  for (std::size_t k = 1; k < writes.size(); ++k)
    ASSERT_EQ(writes[k] - writes[k - 1], 1) << "counted second " << k;
}

}  // namespace
}  // namespace idm::timer
