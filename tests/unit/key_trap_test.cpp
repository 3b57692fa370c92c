// SPDX-License-Identifier: GPL-3.0-or-later
// The function-key trap: the keyboard side's flags and the program side's poll.
#include <gtest/gtest.h>

#include "console/console.h"
#include "host/sim/sim_host.h"

namespace idm::console {
namespace {

using host::KeyEvent;
namespace scan = host::scan;

// F1 carries a make code and no character, while LETTER_A below has both. The trap tests send one
// of them for a trapped key and the other for an ordinary one.
const KeyEvent F1{.make = scan::F1};
const KeyEvent LETTER_A{.make = 0x1E, .ch = 'a'};

// The tests drive both sides by hand. key() plays the keyboard side, which can only record a
// press, and check_events() is the program's poll, where a recorded press reaches its handler.
// dispatched counts handler runs, so it should move only across a poll.
struct KeyTrapTest : ::testing::Test {
  host::SimHost host;
  // Built from host, so it has to stay declared after it: members are constructed in declaration
  // order and destroyed in reverse.
  Console console{host};
  int dispatched = 0;
  void SetUp() override {
    host.sim_stdio().output_console = false;
    console.frame.set_services({});
    console.keys.start();
  }
  void key(const KeyEvent& k) { host.sim_keyboard().deliver(k); }
  // Enables the trap first and then arms it with a handler, the order whose in-between state the
  // first test examines.
  void bind_f1() {
    console.keys.enable_key_trap(1);
    console.keys.arm_key_trap(1, [this] { ++dispatched; });
  }
};

TEST_F(KeyTrapTest, F1BetweenEnableAndArmIsDispatchedAfterTheBinding) {
  console.keys.enable_key_trap(1);
  // This press falls between enable and arm. The first poll finds it with no handler bound and
  // must keep it pending, so that the poll after arm_key_trap still dispatches it.
  key(F1);
  console.frame.check_events();
  EXPECT_EQ(dispatched, 0);
  console.keys.arm_key_trap(1, [this] { ++dispatched; });
  console.frame.check_events();
  EXPECT_EQ(dispatched, 1);
  EXPECT_TRUE(host.keyboard().buffer().empty());  // consumed, never stored
}

TEST_F(KeyTrapTest, SeveralPressesGiveOneDispatch) {
  bind_f1();
  // No poll runs between the four presses, so they merge into one pending mark. The first poll
  // dispatches once and the second finds nothing left.
  for (int i = 0; i < 4; ++i) key(F1);
  console.frame.check_events();
  console.frame.check_events();
  EXPECT_EQ(dispatched, 1);
}

TEST_F(KeyTrapTest, ModifiersDoNotMatterButGreyKeysAndReleasesDo) {
  bind_f1();
  const KeyEvent presses[] = {
      {.make = scan::F1, .shift = true}, {.make = scan::F1, .ctrl = true}, {.make = scan::F1, .alt = true}};
  // Polls after each press, because presses without a poll between them would count as one. Three
  // modified presses therefore give three dispatches.
  for (const auto& k : presses) {
    key(k);
    console.frame.check_events();
  }
  EXPECT_EQ(dispatched, 3);
  // A release has the same make code as the press, so the trap has to look at the release flag
  // too. The count stays at 3.
  key(KeyEvent{.make = scan::F1, .release = true});
  console.frame.check_events();
  EXPECT_EQ(dispatched, 3);
}

TEST_F(KeyTrapTest, UntrappedKeysGoToTheBuffer) {
  bind_f1();
  key(LETTER_A);
  // The next make code after F1 belongs to a key whose trap was never enabled, so it is stored
  // beside the letter and the buffer holds 2.
  key(KeyEvent{.make = scan::F1 + 1});
  console.frame.check_events();
  EXPECT_EQ(dispatched, 0);
  EXPECT_EQ(host.keyboard().buffer().size(), 2u);
}

TEST_F(KeyTrapTest, KeyNumbersOutOfRangeAreIllegal) {
  for (int k : {26, 29, -1, 32}) {
    // A new host and console for each number, so an error code left by one run cannot satisfy the
    // check of the next.
    host::SimHost h;
    // With output redirected, the run ends without waiting at a key prompt, for which no key is
    // scripted here.
    h.sim_stdio().output_console = false;
    Console c(h);
    c.run([&] { c.keys.enable_key_trap(k); });
    EXPECT_EQ(c.frame.error_code(), error::ILLEGAL_FUNCTION_CALL) << k;
  }
  // 0 is tried only with arm_key_trap; the list for enable_key_trap above does not settle what 0
  // does there.
  for (int k : {0, 26, 32}) {
    host::SimHost h;
    h.sim_stdio().output_console = false;
    Console c(h);
    c.run([&] { c.keys.arm_key_trap(k, [] {}); });
    EXPECT_EQ(c.frame.error_code(), error::ILLEGAL_FUNCTION_CALL) << k;
  }
}

TEST_F(KeyTrapTest, CtrlNumLockFreezesUntilAnOrdinaryKey) {
  bind_f1();
  std::vector<std::pair<host::HwTime, KeyEvent>> script = {
      {100, {.make = scan::NUM_LOCK, .ctrl = true}},  // freeze
      {200, {.make = scan::LSHIFT, .shift = true}},   // these do not resume
      {300, {.make = scan::CAPS_LOCK}},
      {400, {.make = scan::INS}},  // the keypad's Insert
      {500, F1},                   // recorded, not resuming
      {600, LETTER_A},             // resumes, consumed
  };
  for (auto& [t, k] : script) host.at(t, [this, k] { key(k); });
  host.at(50, [] {});
  // The waits move simulated time on without polling, so the freeze request is already pending
  // when check_events runs. The poll then carries the clock through the scripted keys up to 600,
  // the moment of LETTER_A.
  host.wait(50);
  host.wait(std::nullopt);
  console.frame.check_events();  // takes the freeze request and stands still inside the poll
  EXPECT_EQ(host.now(), 600);
  EXPECT_FALSE(console.keys.paused());
  EXPECT_EQ(dispatched, 1);  // F1 took effect as soon as the program resumed
  EXPECT_TRUE(host.keyboard().buffer().empty());
}

// The extended prefix of a grey key resumes, like any key other than the
// few named; so does a character no PC key stands for.
TEST_F(KeyTrapTest, GreyKeysAndUnknownCharactersEndTheFreeze) {
  // INS with the extended flag resumes, although the same make code without it, the keypad's
  // Insert, leaves the freeze standing in the test above.
  const KeyEvent resuming[] = {{.make = scan::INS, .extended = true},
                               {.make = scan::CTRL, .extended = true, .ctrl = true},
                               {.make = scan::ALT, .extended = true, .alt = true},
                               {.make = 0}};
  for (const KeyEvent& k : resuming) {
    key({.make = scan::NUM_LOCK, .ctrl = true});
    // Scheduled before the poll, since check_events does not return from the freeze until a key
    // ends it.
    host.at(host.now() + 100, [this, k] { key(k); });
    console.frame.check_events();  // stands still in the poll until the key
    EXPECT_FALSE(console.keys.paused()) << int(k.make);
    EXPECT_TRUE(host.keyboard().buffer().empty()) << int(k.make);  // consumed
  }
}

TEST_F(KeyTrapTest, CtrlAltNumLockDoesNothing) {
  // No later key is scheduled, so a freeze started here would have nothing to end it.
  key(KeyEvent{.make = scan::NUM_LOCK, .ctrl = true, .alt = true});
  console.frame.check_events();
  EXPECT_FALSE(console.keys.paused());
}

TEST_F(KeyTrapTest, CtrlPrtScSwitchesPrinterEcho) {
  key(KeyEvent{.make = scan::KP_STAR, .extended = true, .ctrl = true});
  console.frame.check_events();
  EXPECT_TRUE(console.screen.printer_echo());
  // The second press lacks the extended flag and still switches the echo back, so both forms of
  // the key count. Switching off is also what closes the one print job.
  key(KeyEvent{.make = scan::KP_STAR, .ctrl = true});
  console.frame.check_events();
  EXPECT_FALSE(console.screen.printer_echo());
  EXPECT_EQ(host.sim_printer().jobs_closed, 1);
}

TEST_F(KeyTrapTest, CtrlCAndCtrlBreakOnlyEndAPause) {
  host.at(1000, [this] { key(KeyEvent{.make = 0x2E, .ctrl = true, .ch = 3}); });
  console.clock.sleep_seconds(1);
  // The clock stands at the moment of the key, which shows that the key cut the sleep short.
  EXPECT_EQ(host.now(), 1000);
  host.at(2000, [this] { key(KeyEvent{.make = scan::SCROLL_LOCK, .ctrl = true}); });
  console.clock.sleep_seconds(1);
  EXPECT_EQ(host.now(), 2000);
  // Ending a pause does not take the key: both are still in the buffer for a later reader.
  EXPECT_EQ(host.keyboard().buffer().size(), 2u);
}

TEST_F(KeyTrapTest, HeldKeyDoesNotGrowTheBuffer) {
  // Nobody reads here, so once the buffer is full the remaining repeats are dropped.
  for (int i = 0; i < 1000; ++i) key(KeyEvent{.make = 0x1E, .repeat = true, .ch = 'a'});
  EXPECT_EQ(host.keyboard().buffer().size(), host::KeyboardBuffer::CAPACITY);
}

}  // namespace
}  // namespace idm::console
