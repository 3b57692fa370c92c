// Benchmark, not a test: runs the real program's countdown on a pseudo-terminal
// beside a peer terminal clock (tty-clock -s -c) on its own pseudo-terminal, and
// prints per counted second: wake-ups (voluntary context switches of all
// threads), CPU time, bytes written to the terminal; peak resident memory;
// the timing of each pass against the ideal grid of 18 clock ticks; F1 to the
// thank-you line; and program start to the first prompt.
//
//   countdown_bench IDMINDER_BINARY [SECONDS]
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pty_terminal.h"

using idm::e2e::PtyTerminal;
using Clock = std::chrono::steady_clock;

namespace {

struct ProcessFigures {
  double cpu_ns = 0;     // all threads
  double voluntary = 0;  // voluntary context switches, all threads
  double peak_rss_kib = 0;
};

ProcessFigures read_figures(pid_t pid) {
  ProcessFigures f;
  const std::string base = "/proc/" + std::to_string(pid);
  if (DIR* dir = opendir((base + "/task").c_str())) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      const std::string task = base + "/task/" + e->d_name;
      std::ifstream sched(task + "/schedstat");
      double on_cpu = 0;
      if (sched >> on_cpu) f.cpu_ns += on_cpu;
      std::ifstream status(task + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.voluntary += std::stod(line.substr(24));
    }
    closedir(dir);
  }
  std::ifstream status(base + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) f.peak_rss_kib = std::stod(line.substr(6));
  return f;
}

// The seconds left on the countdown's seconds line, or a very large number.
int seconds_shown(const PtyTerminal& t) {
  const std::string row = t.row_text(8);
  const auto at = row.find_first_not_of(' ');
  if (at == std::string::npos || row.find("SECONDS LEFT") == std::string::npos) return 1 << 30;
  return std::atoi(row.c_str() + at);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void row(const char* what, double ours, double peer, const char* unit) {
  std::printf("%-44s %12.3f %12.3f %10.3f  %s\n", what, ours, peer, peer > 0 ? ours / peer : 0.0, unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IDMINDER_BINARY [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  idm::e2e::TempDir home;
  home.write_asoundrc(home.file("alert.wav"));
  idm::e2e::StartOptions options;
  options.env = {{"HOME", home.path()}, {"LANG", "C.UTF-8"}, {"COLORTERM", "truecolor"}};

  // Start to the first prompt.
  PtyTerminal timer;
  const auto started = Clock::now();
  timer.start({binary}, options);
  if (!timer.wait_for_text("Enter Your Call Sign", 5000)) {
    std::fprintf(stderr, "the program did not ask its first question\n");
    return 1;
  }
  const double to_prompt_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  // One answer at a time: the keyboard buffer holds 15 keys, as a PC's does.
  timer.send("q7rvk\r");
  timer.wait_for_text("Other Station Call Sign", 5000);
  timer.send("w1aw\r");
  timer.wait_for_text("First Name", 5000);
  timer.send("hiram\r");
  if (!timer.wait_for_text("MINUTES UNTIL ID", 5000)) {
    std::fprintf(stderr, "the countdown did not start; the screen shows:\n%s\n", timer.screen_text().c_str());
    return 1;
  }

  PtyTerminal peer;
  bool have_peer = access("/usr/bin/tty-clock", X_OK) == 0;
  if (have_peer) peer.start({"/usr/bin/tty-clock", "-s", "-c"}, idm::e2e::StartOptions{});

  // Let both settle, then measure.
  const auto settle = Clock::now() + std::chrono::milliseconds(1500);
  while (Clock::now() < settle) {
    timer.pump(50);
    if (have_peer) peer.pump(0);
  }
  const ProcessFigures ours0 = read_figures(timer.pid());
  const ProcessFigures peer0 = have_peer ? read_figures(peer.pid()) : ProcessFigures{};
  const std::size_t ours_bytes0 = timer.bytes_received();
  const std::size_t peer_bytes0 = have_peer ? peer.bytes_received() : 0;
  const int shown0 = seconds_shown(timer);
  const auto t0 = Clock::now();
  std::vector<double> pass_times;  // seconds since t0 at which a new count showed
  int last = shown0;
  while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
    timer.pump(5);
    if (have_peer) peer.pump(0);
    const int now_shown = seconds_shown(timer);
    if (now_shown != last && now_shown < (1 << 30)) {
      pass_times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
      last = now_shown;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  const ProcessFigures ours1 = read_figures(timer.pid());
  const ProcessFigures peer1 = have_peer ? read_figures(peer.pid()) : ProcessFigures{};
  const double counted = static_cast<double>(pass_times.size());
  const double peer_seconds = wall;

  // Each pass against the ideal grid: 18 ticks of 65,536 / 1,193,180 s.
  const double grid = 18.0 * 65536.0 / 1193180.0;
  std::vector<double> deviation_ms;
  for (std::size_t k = 0; k < pass_times.size(); ++k)
    deviation_ms.push_back(std::abs(pass_times[k] - pass_times[0] - grid * static_cast<double>(k)) * 1000);
  const double drift_ms =
      pass_times.size() > 1
          ? (pass_times.back() - pass_times.front() - grid * static_cast<double>(pass_times.size() - 1)) *
                1000
          : 0;

  // F1 to the thank-you line, on fresh runs.
  std::vector<double> f1_ms;
  for (int i = 0; i < 5; ++i) {
    PtyTerminal t;
    t.start({binary}, options);
    if (!t.wait_for_text("Enter Your Call Sign", 5000)) break;
    t.send("\r\r\r");
    if (!t.wait_for_text("MINUTES UNTIL ID", 5000)) break;
    t.pump(300);
    const auto pressed = Clock::now();
    t.send(idm::e2e::keys::kF1);
    if (!t.wait_for_text("THANKS FOR USING", 5000)) break;
    f1_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - pressed).count());
    t.wait_exit(5000);
  }

  std::printf("measured %.1f s of wall time, %.0f counted seconds\n", wall, counted);
  std::printf("%-44s %12s %12s %10s\n", "figure", "IDMINDER", "tty-clock", "ratio");
  row("wake-ups per counted second", (ours1.voluntary - ours0.voluntary) / counted,
      (peer1.voluntary - peer0.voluntary) / peer_seconds, "switches");
  row("CPU time per counted second", (ours1.cpu_ns - ours0.cpu_ns) / counted / 1000,
      (peer1.cpu_ns - peer0.cpu_ns) / peer_seconds / 1000, "us");
  row("bytes to the terminal per counted second",
      static_cast<double>(timer.bytes_received() - ours_bytes0) / counted,
      static_cast<double>(peer.bytes_received() - peer_bytes0) / peer_seconds, "bytes");
  row("peak resident memory", ours1.peak_rss_kib / 1024, peer1.peak_rss_kib / 1024, "MiB");
  std::printf("%-44s %12.3f ms (p99), drift %.3f ms over the run\n", "pass against the 18-tick grid",
              percentile(deviation_ms, 0.99), drift_ms);
  std::printf("%-44s %12.3f ms (p99 of %zu)\n", "F1 to the thank-you line", percentile(f1_ms, 0.99),
              f1_ms.size());
  std::printf("%-44s %12.3f ms\n", "start to the first prompt", to_prompt_ms);
  return 0;
}
