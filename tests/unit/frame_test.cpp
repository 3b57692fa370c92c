// SPDX-License-Identifier: GPL-3.0-or-later
// The frame's event machinery and its ends.
#include <gtest/gtest.h>

#include "console/console.h"
#include "host/sim/sim_host.h"

namespace idm::console {
namespace {

// Exercises event slots, pollers and error reports on a simulated host. An occurrence is recorded
// on a slot, and check_events later runs the slot's handler if the slot is On and has one. The
// state of the slot decides what happens to an occurrence: Off drops it, Held keeps it for later.
// The error tests go through console.run instead, where a refused colour ends the program and
// produces the report.
struct FrameTest : ::testing::Test {
  host::SimHost host;
  Frame frame{host};
  int dispatched = 0;
  Handler count = [this] { ++dispatched; };
};

TEST_F(FrameTest, OccurrenceOnSlotWithoutHandlerIsDispatchedAfterBinding) {
  frame.set_trap_state(1, TrapState::On);
  frame.record_occurrence(1);
  frame.check_events();
  EXPECT_EQ(dispatched, 0);
  frame.bind_trap_handler(1, count);
  // Binding the handler queues the occurrence that had been waiting without one; the next check
  // delivers it.
  EXPECT_EQ(frame.queued_count(), 1u);
  frame.check_events();
  EXPECT_EQ(dispatched, 1);
  EXPECT_EQ(frame.slot(1).state, TrapState::On);  // back from Held when the handler returned
}

TEST_F(FrameTest, SeveralOccurrencesBeforeACheckGiveOneDispatch) {
  frame.set_trap_state(1, TrapState::On);
  frame.bind_trap_handler(1, count);
  // An occurrence is a flag, not a counter, so five of them collapse into one.
  for (int i = 0; i < 5; ++i) frame.record_occurrence(1);
  frame.check_events();
  frame.check_events();
  EXPECT_EQ(dispatched, 1);
}

TEST_F(FrameTest, HeldSlotKeepsItsOccurrenceUntilOnAgain) {
  frame.set_trap_state(1, TrapState::On);
  frame.bind_trap_handler(1, count);
  frame.set_trap_state(1, TrapState::Held);
  frame.record_occurrence(1);
  frame.check_events();
  EXPECT_EQ(dispatched, 0);
  EXPECT_TRUE(frame.slot(1).occurred);
  frame.set_trap_state(1, TrapState::On);
  frame.check_events();
  EXPECT_EQ(dispatched, 1);
}

TEST_F(FrameTest, OffSlotRecordsNothingAndSwitchingOffDropsTheOccurrence) {
  frame.bind_trap_handler(1, count);
  frame.record_occurrence(1);
  EXPECT_FALSE(frame.slot(1).occurred);
  frame.set_trap_state(1, TrapState::On);
  frame.record_occurrence(1);
  // Off clears the pending flag, so switching On again starts with a clean slot.
  frame.set_trap_state(1, TrapState::Off);
  frame.set_trap_state(1, TrapState::On);
  frame.check_events();
  EXPECT_EQ(dispatched, 0);
}

TEST_F(FrameTest, OccurrenceDuringItsOwnHandlerWaitsForTheReturn) {
  frame.set_trap_state(1, TrapState::On);
  frame.bind_trap_handler(1, [this] {
    ++dispatched;
    // Without this guard every run of the handler would leave another occurrence behind.
    if (dispatched == 1) {
      frame.record_occurrence(1);
      frame.check_events();  // a statement inside the handler: the slot is held
    }
  });
  frame.record_occurrence(1);
  frame.check_events();
  // The check that ran the handler does not go round again for the new occurrence; it takes
  // another check.
  EXPECT_EQ(dispatched, 1);
  frame.check_events();
  EXPECT_EQ(dispatched, 2);
}

TEST_F(FrameTest, PollersRunOnlyWhenRequested) {
  int polls = 0;
  ASSERT_TRUE(frame.add_poller([&] { ++polls; }));
  frame.check_events();
  EXPECT_EQ(polls, 0);
  frame.request_poll();
  frame.check_events();
  // The second check finds the request already used up, hence one poll.
  frame.check_events();
  EXPECT_EQ(polls, 1);
}

TEST_F(FrameTest, AFullListOfPollersRefusesOneMore) {
  for (std::size_t n = 0; n < Frame::MAX_POLLERS; ++n) ASSERT_TRUE(frame.add_poller([] {}));
  EXPECT_FALSE(frame.add_poller([] {}));
}

TEST(FramePlace, IsFourAndFourUpperCaseHexDigits) {
  EXPECT_EQ(format_place(Place{0x12, 0x2A00}), "0012:2A00");
  EXPECT_EQ(format_place(Place{0xABCD, 0x00ef}), "ABCD:00EF");
}

TEST(FrameMessages, UnknownCodeIsUnprintable) {
  EXPECT_EQ(error_message(5), "Illegal function call");
  EXPECT_EQ(error_message(62), "Input past end of file");
  EXPECT_EQ(error_message(200), "Unprintable error");
}

struct ErrorReportTest : ::testing::Test {
  host::SimHost host;
  Console console{host};
  int run_with_bad_colour() {
    return console.run([&] {
      // Sets the place that the report will print, as 0013:0502.
      console.frame.statement(Place{0x0013, 0x0502});
      // 32 is outside the accepted foreground colours and raises error 5, Illegal function call.
      console.screen.set_color(32, 0);
    });
  }
};

TEST_F(ErrorReportTest, ConsoleReportShowsMessageModulePlaceAndWaitsForAKey) {
  // The report starts on the row below the cursor, so row 3 puts the message on row 4 and the
  // prompt on row 6.
  host.sim_display().start_info.cursor_row = 3;
  host.press_at(host::sim_seconds(5), host::KeyEvent{.make = 0x1E, .ch = 'a'});
  EXPECT_EQ(run_with_bad_colour(), 0);
  const auto& d = host.sim_display();
  // The message takes 61 columns; the four blanks after it show that nothing follows.
  EXPECT_EQ(d.row_text(4).substr(0, 65), "Illegal function call in module IDMINDER at address 0013:0502    ");
  EXPECT_EQ(d.row_text(6).substr(0, 31), "Hit any key to return to system");
  EXPECT_EQ(d.cell(4, 1).attr, 0x07);
  EXPECT_GE(host.now(), host::sim_seconds(5));  // the key ended it
  EXPECT_TRUE(d.finished);
  EXPECT_EQ(console.frame.error_code(), 5);
}

TEST_F(ErrorReportTest, F1DoesNotAnswerTheKeyPrompt) {
  host.press_at(host::sim_seconds(1), host::KeyEvent{.make = 0x3B});
  host.press_at(host::sim_seconds(2), host::KeyEvent{.make = 0x1E, .ch = 'a'});
  console.run([&] {
    // With its trap enabled, F1 is taken as an event, so the prompt is left waiting for the key at
    // 2 s.
    console.keys.enable_key_trap(1);
    console.screen.set_color(0, 16);
  });
  EXPECT_GE(host.now(), host::sim_seconds(2));
}

TEST_F(ErrorReportTest, RedirectedOutputGetsTheReportAndNoPrompt) {
  host.sim_stdio().output_console = false;
  EXPECT_EQ(run_with_bad_colour(), 0);
  EXPECT_EQ(host.sim_stdio().output, "\r\nIllegal function call in module IDMINDER at address 0013:0502\r\n");
  // No virtual time has passed, so nothing waited for a key.
  EXPECT_EQ(host.now(), 0);
}

TEST_F(ErrorReportTest, ColoursAreUnchangedByARefusedCall) {
  // Redirected output avoids the key prompt, for which no press is scheduled here.
  host.sim_stdio().output_console = false;
  console.run([&] {
    console.screen.set_color(14, 1);
    console.screen.set_color(-1, 0);
  });
  // The first call gives 1 << 4 | 14, which is 0x1E. The refused one must not apply even its valid
  // background of 0.
  EXPECT_EQ(console.screen.attribute(), 0x1E);
}

}  // namespace
}  // namespace idm::console
