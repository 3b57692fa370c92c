// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark, not a test: what following the rig costs. Runs the real
// program's countdown on a pseudo-terminal twice for SECONDS each, without
// --rig and with --rig against rigctld's dummy rig (transmitting, so the
// count runs), and prints per second of each run: CPU time and voluntary
// context switches (wake-ups) of the whole process and of the rig's thread.
//
//   rig_polling_bench IDMINDER_BINARY [SECONDS]
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pty_terminal.h"
#include "rig_station.h"

namespace {

using idm::e2e::PtyTerminal;

// Holds totals since each thread began when it comes from read_figures, and per-second rates when
// it comes from measure.
struct Figures {
  double cpu_ns = 0, wakeups = 0;          // all threads
  double rig_cpu_ns = 0, rig_wakeups = 0;  // the rig's thread
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Returns 0 when the key is missing. atof skips the blank after the key and stops at the end of
// the number.
double field_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

Figures read_figures(pid_t pid) {
  Figures f;
  const std::string base = "/proc/" + std::to_string(pid) + "/task";
  // If the process has already gone, opendir fails and every figure stays 0.
  if (DIR* dir = opendir(base.c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = base + "/" + e->d_name;
      // The first number in schedstat is the thread's time on the CPU in nanoseconds.
      std::ifstream sched(task + "/schedstat");
      double on_cpu = 0;
      sched >> on_cpu;
      // The leading line feed ties the key to the start of a line, so it cannot match inside
      // "nonvoluntary_ctxt_switches:".
      const double switches = field_after(slurp(task + "/status"), "\nvoluntary_ctxt_switches:");
      f.cpu_ns += on_cpu;
      f.wakeups += switches;
      if (slurp(task + "/comm").starts_with("idminder-rig")) {
        f.rig_cpu_ns += on_cpu;
        f.rig_wakeups += switches;
      }
    }
    closedir(dir);
  }
  return f;
}

bool wait_for(PtyTerminal& t, const std::string& text) {
  return t.wait_for_text(text, 10'000);
}

Figures measure(const std::string& binary, const std::vector<std::string>& extra, int seconds) {
  PtyTerminal t;
  std::vector<std::string> argv = {binary};
  argv.insert(argv.end(), extra.begin(), extra.end());
  idm::e2e::StartOptions options;
  options.env = {{"LANG", "C.UTF-8"}, {"HOME", "/nonexistent"}};
  t.start(argv, options);
  for (const char* answer : {"k1abc\r", "w1aw\r", "bob\r"}) {
    t.pump(300);
    t.send(answer);
  }
  // A failed wait is only reported; the measurement still goes on, so its figures then do not
  // describe a running count.
  if (!wait_for(t, "SECONDS LEFT UNTIL ID TIME")) std::fprintf(stderr, "the count did not start\n");
  // The first reading is taken once the count shows, so subtracting it leaves start-up and the
  // typed answers out of the result.
  const Figures a = read_figures(t.pid());
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) t.pump(100);
  const Figures b = read_figures(t.pid());
  // The F1 key as a terminal sends it, which ends the program. It goes out after the second
  // reading, so the shutdown is not counted.
  t.send("\x1bOP");
  t.wait_exit(10'000);
  const double s = seconds;
  return {(b.cpu_ns - a.cpu_ns) / s, (b.wakeups - a.wakeups) / s, (b.rig_cpu_ns - a.rig_cpu_ns) / s,
          (b.rig_wakeups - a.rig_wakeups) / s};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: rig_polling_bench IDMINDER_BINARY [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 20;
  idm::e2e::Rigctld rig;
  // The dummy rig is given its frequency, mode and transmit state before the run that follows it,
  // as a count under --rig waits for a transmission.
  rig.command("F 14250000");
  rig.command("M USB 2400");
  rig.command("T 1");
  const Figures without = measure(argv[1], {}, seconds);
  const Figures with = measure(argv[1], {"--rig=" + rig.address()}, seconds);
  std::printf("per second, over %d s of a running count    CPU (ms)  wake-ups\n", seconds);
  // Nanoseconds divided by 1e6 give milliseconds: 2,500,000 ns per second prints as 2.500.
  std::printf("without --rig, whole program                %8.3f  %8.1f\n", without.cpu_ns / 1e6,
              without.wakeups);
  std::printf("with --rig, whole program                   %8.3f  %8.1f\n", with.cpu_ns / 1e6, with.wakeups);
  std::printf("with --rig, the rig's thread                %8.3f  %8.1f\n", with.rig_cpu_ns / 1e6,
              with.rig_wakeups);
  return 0;
}
