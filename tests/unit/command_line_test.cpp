// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what each form of argument list leads to.
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "idminder_version.h"

namespace idm::host {
namespace {

using Action = CommandLine::Action;

// Feeds argument lists to parse_command_line and compares the action, options or error text that
// come back. One table covers each kind of outcome, a second the rig and log options, and a last
// test the help and version texts. Every list gets a program name put in front, as the parser
// expects one at the front. What is compared depends on the action: options for a run, the message
// for a failure.
struct Case {
  std::vector<std::string> args;  // after the program name
  Action action;
  // The initial values double as the expected defaults, so a row with only arguments and Run also
  // checks that 10 minutes and notification apply when nothing is said.
  int minutes = 10;
  bool notify = true;
  std::string message = "";  // the stderr line for Fail
};

TEST(CommandLine, EachArgumentList) {
  const std::string tail = " (see 'idminder --help')\n";
  // Some rows fix precedence: a bad value fails even after -h, --help wins over an earlier
  // --version, and --help also passes with a --log that would be refused alone for want of band
  // and mode. In Fail rows the 10 and true are there only to reach the message field.
  const Case cases[] = {
      {{}, Action::Run},
      {{"--minutes", "15"}, Action::Run, 15},
      {{"--minutes=1"}, Action::Run, 1},
      {{"-m", "99"}, Action::Run, 99},
      {{"-m7"}, Action::Run, 7},
      {{"--min=05"}, Action::Run, 5},  // an unambiguous prefix, a leading zero
      {{"--no-notify"}, Action::Run, 10, false},
      {{"--no-notify", "--minutes", "3"}, Action::Run, 3, false},
      {{"--help"}, Action::Help},
      {{"-h", "--minutes", "0"},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '0': a whole number from 1 to 99" + tail},
      {{"--version"}, Action::Version},
      {{"--version", "--help"}, Action::Help},
      {{"--bogus"}, Action::Fail, 10, true, "idminder: unknown option '--bogus'" + tail},
      {{"--bogus=3"}, Action::Fail, 10, true, "idminder: unknown option '--bogus'" + tail},
      {{"-x"}, Action::Fail, 10, true, "idminder: unknown option '-x'" + tail},
      {{"--minutes"}, Action::Fail, 10, true, "idminder: option '--minutes' needs a value" + tail},
      {{"-m"}, Action::Fail, 10, true, "idminder: option '-m' needs a value" + tail},
      {{"--help=yes"}, Action::Fail, 10, true, "idminder: option '--help' takes no value" + tail},
      {{"--minutes", "100"},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '100': a whole number from 1 to 99" + tail},
      {{"--minutes", "-5"},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '-5': a whole number from 1 to 99" + tail},
      {{"--minutes", "1.5"},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '1.5': a whole number from 1 to 99" + tail},
      {{"--minutes", ""},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '': a whole number from 1 to 99" + tail},
      {{"--minutes", "99999999999999999999"},
       Action::Fail,
       10,
       true,
       "idminder: invalid number of minutes '99999999999999999999': a whole number from 1 to 99" + tail},
      {{"extra"}, Action::Fail, 10, true, "idminder: unexpected argument 'extra'" + tail},
      {{"--no-notify", "extra"}, Action::Fail, 10, true, "idminder: unexpected argument 'extra'" + tail},
      {{"--log=q.adi"},
       Action::Fail,
       10,
       true,
       "idminder: a log needs the band and the mode: add --rig, or both --band and --mode" + tail},
      {{"--log", "q.adi", "--band", "20m"},
       Action::Fail,
       10,
       true,
       "idminder: a log needs the band and the mode: add --rig, or both --band and --mode" + tail},
      {{"--band", "20m", "--mode", "ssb"},
       Action::Fail,
       10,
       true,
       "idminder: --band and --mode are for the log: add --log=FILE" + tail},
      {{"--log=q.adi", "--band=21m", "--mode=cw"},
       Action::Fail,
       10,
       true,
       "idminder: invalid band '21m': an ADIF band such as 20M or 70CM" + tail},
      {{"--log=q.adi", "--band=20m", "--mode=c w"},
       Action::Fail,
       10,
       true,
       "idminder: invalid mode 'c w': an ADIF mode such as SSB, CW or FT8" + tail},
      {{"--log="}, Action::Fail, 10, true, "idminder: option '--log' needs a file name" + tail},
      {{"--help", "--log=q.adi"}, Action::Help},
  };
  for (const Case& c : cases) {
    // Messages begin with plain "idminder:" although this name carries a directory.
    std::vector<std::string> args = {"/usr/bin/idminder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Brackets keep an empty argument visible: "--minutes" followed by "" shows as [--minutes][].
    for (const auto& a : c.args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    const CommandLine result = parse_command_line(args);
    EXPECT_EQ(result.action, c.action);
    // Help and Version rows are held to the action alone, since their texts are checked in the
    // last test.
    if (c.action == Action::Run) {
      EXPECT_EQ(result.options.minutes, c.minutes);
      EXPECT_EQ(result.options.notify, c.notify);
    }
    if (c.action == Action::Fail) {
      EXPECT_EQ(result.text, c.message);
    }
  }
}

TEST(CommandLine, RigAndLogOptions) {
  struct RigCase {
    std::vector<std::string> args;
    // Three states: nullopt when --rig is absent, an empty string when it is given without a
    // value, otherwise the address.
    std::optional<std::string> rig;
    std::string log, band, mode;
  };
  // A value for --rig must be attached with "=", so in the last row the --log that follows is read
  // as an option of its own. That row also shows that with a rig a mode may be given without a
  // band. Band and mode come back in capitals: 2m as 2M, ft8 as FT8.
  const RigCase cases[] = {
      {{"--rig"}, "", "", "", ""},
      {{"--rig=10.0.0.2:4533", "--log", "q.adi"}, "10.0.0.2:4533", "q.adi", "", ""},
      {{"--log=q.adi", "--band=2m", "--mode=fm"}, std::nullopt, "q.adi", "2M", "FM"},
      {{"--rig", "--log=q.adi", "--mode=ft8"}, "", "q.adi", "", "FT8"},
  };
  for (const RigCase& c : cases) {
    std::vector<std::string> args = {"idminder"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const CommandLine result = parse_command_line(args);
    // Stops at the first refused list, because the option checks below mean nothing then; the
    // parser's message is printed as the reason.
    ASSERT_EQ(result.action, Action::Run) << result.text;
    EXPECT_EQ(result.options.rig, c.rig);
    EXPECT_EQ(result.options.log, c.log);
    EXPECT_EQ(result.options.band, c.band);
    EXPECT_EQ(result.options.mode, c.mode);
  }
}

TEST(CommandLine, HelpNamesEveryOptionAndExitStatusAndVersionIsOneLine) {
  const std::string help = parse_command_line({"idminder", "--help"}).text;
  for (const char* option : {"--minutes", "--no-notify", "--help", "--version", "-m", "-h", "-V",
                             "--rig[=HOST:PORT]", "--log=FILE", "--band=BAND", "--mode=MODE"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
  // The line break and two blanks tie each status to the start of its own line, so a digit
  // elsewhere in the help does not count.
  for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  128+N "})
    EXPECT_NE(help.find(status), std::string::npos) << status;
  // Comparing the whole text proves there is one line and nothing after it.
  EXPECT_EQ(parse_command_line({"idminder", "-V"}).text, std::string("idminder ") + IDMINDER_VERSION + "\n");
}

}  // namespace
}  // namespace idm::host
