// SPDX-License-Identifier: GPL-3.0-or-later
// IDMINDER: the program entry reads the command line, then hands control
// to the frame on the real host. --help, --version and a bad command line
// end here, before anything touches the terminal; so does a log that cannot
// be opened and a rig address that cannot be found.
#include <cstdio>
#include <ctime>
#include <exception>
#include <memory>
#include <optional>

#include "command_line.h"
#include "console/console.h"
#include "host/log/contact_log.h"
#include "host/rig/rig_client.h"
#include "host/terminal/terminal_host.h"
#include "timer/timer_program.h"

namespace {

constexpr int START_FAILURE = 1;

int start_failure(const std::string& what) {
  std::fprintf(stderr, "idminder: %s\n", what.c_str());
  return idm::host::CommandLine::USAGE_ERROR;
}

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
  const idm::host::ProgramOptions& options = command.options;

  std::unique_ptr<idm::host::AdifContactLog> log;
  if (!options.log.empty()) {
    std::string error;
    log =
        idm::host::AdifContactLog::open({options.log, options.band, options.mode}, std::time(nullptr), error);
    if (!log) return start_failure(error);
  }
  std::optional<idm::host::rig::RigAddress> rig_address;
  if (options.rig) {
    std::string error;
    rig_address = idm::host::rig::resolve_rig_address(*options.rig, error);
    if (!rig_address) return start_failure("--rig: " + error);
  }

  idm::host::TerminalHost::Options host_options;
  host_options.titles = options.notify;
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
  // After the host: its thread, like every later one, has the end signals blocked.
  std::unique_ptr<idm::host::rig::RigClient> rig;
  if (rig_address) {
    rig = std::make_unique<idm::host::rig::RigClient>(std::move(*rig_address), [&host] { host.wake(); });
    host.set_rig(rig.get());
    rig->start();
  }
  if (log) {
    log->connect([&host] { return host.utc_seconds(); }, rig.get());
    host.set_contact_log(log.get());
  }
  idm::console::Console console(host);
  console.attention.set_enabled(options.notify);
  idm::timer::TimerProgram program(console, idm::timer::Interval(options.minutes));
  const int code = console.run([&] { program.run(); });
  host.set_contact_log(nullptr);
  if (log) log->tell_failure();  // where no terminal was left to tell it after
  return code;
}
