// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: GNU-style options read with getopt_long
// before anything touches the terminal.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace idm::host {

struct ProgramOptions {
  int minutes = 10;    // the ID interval, 1 to 99
  bool notify = true;  // bell, desktop notification and window title at the alert
  // --rig: follow the transmitter through rigctld at HOST:PORT (empty: the default).
  std::optional<std::string> rig;
  // --log: append the contact to this ADIF file; --band and --mode for it,
  // upper-cased (empty: from the rig).
  std::string log, band, mode;
};

struct CommandLine {
  enum class Action { Run, Help, Version, Fail };
  Action action = Action::Run;
  ProgramOptions options;
  // Help: the usage text; Version: the version line; Fail: the one-line
  // message for standard error. Each ends in a line feed.
  std::string text;
  static constexpr int USAGE_ERROR = 2;  // exit code for a bad command line
};

inline constexpr int MIN_MINUTES = 1, MAX_MINUTES = 99;

// argv[0] names the program in messages only by its last path part.
CommandLine parse_command_line(int argc, char* const argv[]);
CommandLine parse_command_line(const std::vector<std::string>& args);

std::string usage_text();
std::string version_text();

}  // namespace idm::host
