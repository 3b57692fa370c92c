// IDMINDER: the program entry reads the command line, then hands control
// to the frame on the real host. --help, --version and a bad command line
// end here, before anything touches the terminal.
#include <cstdio>
#include <exception>
#include <optional>

#include "command_line.h"
#include "console/console.h"
#include "host/terminal/terminal_host.h"
#include "timer/timer_program.h"

namespace {
constexpr int START_FAILURE = 1;
}  // namespace

int main(int argc, char* argv[]) {
  using idm::host::CommandLine;
  const CommandLine command = idm::host::parse_command_line(argc, argv);
  switch (command.action) {
    case CommandLine::Action::Help:
    case CommandLine::Action::Version:
      std::fputs(command.text.c_str(), stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::Fail: std::fputs(command.text.c_str(), stderr); return CommandLine::USAGE_ERROR;
    case CommandLine::Action::Run: break;
  }

  idm::host::TerminalHost::Options host_options;
  host_options.titles = command.options.notify;
  std::optional<idm::host::TerminalHost> host_holder;
  try {
    host_holder.emplace(host_options);
  } catch (const std::exception& e) {
    // The system refused what the program needs to wait for keys and
    // signals (too many open files): said plainly, with the terminal as found.
    std::fprintf(stderr, "idminder: %s\n", e.what());
    return START_FAILURE;
  }
  idm::host::TerminalHost& host = *host_holder;
  idm::console::Console console(host);
  console.attention.set_enabled(command.options.notify);
  idm::timer::TimerProgram program(console, idm::timer::Interval(command.options.minutes));
  return console.run([&] { program.run(); });
}
