// SPDX-License-Identifier: GPL-3.0-or-later
// The binary as the package installs it (unpacked with dpkg -x, stripped and
// hardened, with only the package's dependencies) runs in a terminal.
#include <gtest/gtest.h>

#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr int kEndMs = 20000;

// IDMINDER_BINARY names the binary in the unpacked package.
RunOptions installed(std::vector<std::string> args = {}) {
  RunOptions options;
  options.argv = {IDMINDER_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  return options;
}

// Through the station entry to the countdown, then F1: exit code 0.
void run_to_f1(IdminderRun& run) {
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << run.term().screen_text();
  EXPECT_EQ(run.term().wait_exit(kEndMs), 0);
}

TEST(InstalledBinary, CountsDownAndEndsWithF1) {
  IdminderRun run(installed());
  run_to_f1(run);
}

TEST(InstalledBinary, PrintsItsVersion) {
  IdminderRun run(installed({"--version"}));
  PtyTerminal& t = run.term();
  // A binary without the option would start the timer and wait for a call:
  // it fails here, by not ending.
  ASSERT_EQ(t.wait_exit(kEndMs), 0) << t.screen_text();
  EXPECT_NE(t.output().find(IDMINDER_VERSION), std::string::npos) << t.output();
}

}  // namespace
}  // namespace idm::e2e
