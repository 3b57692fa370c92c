// IDMINDER: the program entry hands control to the frame on the real host.
#include "console/console.h"
#include "host/terminal_host.h"
#include "timer/timer_program.h"

int main() {
  idm::host::TerminalHost host;
  idm::console::Console console(host);
  idm::timer::TimerProgram program(console);
  return console.run([&] { program.run(); });
}
