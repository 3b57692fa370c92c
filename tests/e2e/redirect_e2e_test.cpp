// SPDX-License-Identifier: GPL-3.0-or-later
// Standard input or output redirected at start: the answers come from the
// input, the text goes to the output, and the controlling terminal still
// gives the keys and takes the rest of the display.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Pumps the terminal until the file at `path` holds `text`.
bool file_gets(PtyTerminal& t, const std::string& path, std::string_view text) {
  return t.wait_until([&](const PtyTerminal&) { return read_file(path).find(text) != std::string::npos; },
                      kWaitMs);
}

// The program started by a shell that redirects its input or output.
RunOptions through_shell(const std::string& redirection) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" " + redirection, IDMINDER_BINARY};
  return options;
}

TEST(Redirect, AnswersComeFromStandardInput) {
  TempDir dir;
  // CR LF line ends (the LF is ignored); the name in code page 437 bytes.
  dir.write("answers", "ab1cd/p\r\nw1aw\r\njos\x82\r\n");
  IdminderRun run(through_shell("< " + dir.file("answers")));
  PtyTerminal& t = run.term();
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  EXPECT_EQ(run.text(11, 38, 7), "AB1CD/P");
  EXPECT_EQ(run.text(4, 10, 27), "Other Station call is: W1AW");
  EXPECT_EQ(run.text(4, 51, 13), "Name is: JOSé");
  EXPECT_EQ(t.cell(4, 63).fg, 13);
  // F1 still comes from the terminal.
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Redirect, InputEndingEarlyIsReportedAndEnds) {
  TempDir dir;
  dir.write("answers", "ab1cd/p\r");
  IdminderRun run(through_shell("< " + dir.file("answers")));
  PtyTerminal& t = run.term();
  // No key prompt with the input redirected: the program ends by itself.
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.contains("Input past end of file")) << t.screen_text();
  EXPECT_FALSE(t.contains("Hit any key")) << t.screen_text();
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Redirect, TextGoesToStandardOutput) {
  TempDir dir;
  const std::string out = dir.file("out");
  IdminderRun run(through_shell("> " + out));
  PtyTerminal& t = run.term();
  const KeySet& k = run.keys();
  const auto file_has = [&](std::string_view text) { return file_gets(t, out, text); };
  // Keys one answer at a time, each once its question is out.
  const std::string answers[] = {"ab1cd/p", "w1aw", "bob"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(file_has(kQuestions[i])) << read_file(out);
    t.send(k.text(answers[i]) + k.enter());
  }
  ASSERT_TRUE(file_has("568 SECONDS LEFT UNTIL ID TIME")) << read_file(out);
  const std::string text = read_file(out);
  for (const char* expected : {"Enter Your Call Sign: ab1cd/p", "Amateur Radio 10 Minute Timer Program",
                               "AB1CD/P", "Other Station call is: W1AW", "Name is: BOB",
                               "MINUTES UNTIL ID: 9.47", "[F1] - Exit The IDMINDER PROGRAM"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
  }
  // The terminal gets the clearing and the colours, but none of the text.
  EXPECT_FALSE(t.contains("SECONDS")) << t.screen_text();
  EXPECT_FALSE(t.contains("Amateur")) << t.screen_text();

  t.send(k.f1());
  ASSERT_TRUE(file_has("THANKS FOR USING Q7RVK IDMINDER!")) << read_file(out);
  t.send(k.text("x"));
  EXPECT_EQ(t.wait_exit(), 0);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Redirect, CtrlCWithOutputRedirectedEndsWithoutTheKeyPrompt) {
  TempDir dir;
  const std::string out = dir.file("out");
  IdminderRun run(through_shell("> " + out));
  PtyTerminal& t = run.term();
  const KeySet& k = run.keys();
  ASSERT_TRUE(file_gets(t, out, kQuestions[0]));
  // The typed text reaches the output only with the end of the line; the
  // break comes right after it.
  t.send(k.text("ab1") + k.ctrl_c());
  EXPECT_EQ(t.wait_exit(), 0);
  const std::string text = read_file(out);
  EXPECT_NE(text.find("Enter Your Call Sign: ab1*Break*"), std::string::npos) << text;
  EXPECT_EQ(text.find("Hit any key"), std::string::npos) << text;
  EXPECT_FALSE(t.contains("Hit any key")) << t.screen_text();
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

}  // namespace
}  // namespace idm::e2e
