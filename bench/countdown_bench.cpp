// Benchmark, not a test: runs the real program's countdown on a pseudo-terminal
// beside the floor (bench_floor: one timed wake-up and one 40-byte write a
// second) and a peer terminal clock (tty-clock -s -c), each on its own
// pseudo-terminal of the same size, in the same run. Prints per update (a
// counted second of the countdown, a second of the others): CPU time of all
// threads, system calls (strace -c -f attached for a while), write calls,
// voluntary switches and bytes (from /proc), user-space instructions
// (callgrind, counted between two dumps of a separate run of each), peak
// resident memory, and IDMINDER's ratio to the floor. Then the timing of
// each pass against the ideal grid of 18 clock ticks, F1 to the thank-you
// line, and program start to the first prompt.
//
//   countdown_bench IDMINDER_BINARY [SECONDS]
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pty_terminal.h"

using idm::e2e::PtyTerminal;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();
constexpr const char* TTY_CLOCK = "/usr/bin/tty-clock";

struct ProcessFigures {
  double cpu_ns = 0;     // all threads
  double voluntary = 0;  // voluntary context switches, all threads
  double syscr = 0, syscw = 0;
  double peak_rss_kib = 0;
};

double field_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
      f.voluntary += field_after(slurp(task + "/status"), "\nvoluntary_ctxt_switches:");
    }
    closedir(dir);
  }
  const std::string io = slurp(base + "/io");
  f.syscr = field_after(io, "syscr:");
  f.syscw = field_after(io, "syscw:");
  f.peak_rss_kib = field_after(slurp(base + "/status"), "VmHWM:");
  return f;
}

bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a command line in the background, its messages discarded; returns its pid.
pid_t spawn(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  return pid;
}

void run_quietly(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// The seconds left on the countdown's seconds line, or a very large number.
constexpr int NOT_SHOWN = 1 << 30;
int seconds_shown(const PtyTerminal& t) {
  const std::string row = t.row_text(8);
  const auto at = row.find_first_not_of(' ');
  if (at == std::string::npos || row.find("SECONDS LEFT") == std::string::npos) return NOT_SHOWN;
  return std::atoi(row.c_str() + at);
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The three programs side by side, each on its own 80 x 25 pseudo-terminal.
struct Contender {
  explicit Contender(const char* n) : name(n) {}
  const char* name;
  PtyTerminal term;
  bool running = false;
  // IDMINDER: passes counted as they show; the others update once a second.
  std::vector<double> pass_times;
  int last_shown = NOT_SHOWN;
};

struct Run {
  Contender timer{"IDMINDER"}, floor{"floor"}, peer{"tty-clock"};
  std::vector<Contender*> all() { return {&timer, &floor, &peer}; }

  // Pumps every terminal for `ms`; records the countdown's passes since t0.
  void pump_for(double ms, Clock::time_point t0) {
    const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
    while (Clock::now() < until) {
      timer.term.pump(5);
      for (Contender* c : {&floor, &peer})
        if (c->running) c->term.pump(0);
      const int now_shown = seconds_shown(timer.term);
      if (now_shown != timer.last_shown && now_shown != NOT_SHOWN) {
        timer.pass_times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        timer.last_shown = now_shown;
      }
    }
  }
};

idm::e2e::StartOptions timer_options(idm::e2e::TempDir& home) {
  home.write_asoundrc(home.file("alert.wav"));
  idm::e2e::StartOptions options;
  options.env = {{"HOME", home.path()}, {"LANG", "C.UTF-8"}, {"COLORTERM", "truecolor"}};
  return options;
}

// Answers the three questions; false when the countdown does not start.
bool to_countdown(PtyTerminal& t, int timeout_ms) {
  // One answer at a time: the keyboard buffer holds 15 keys, as a PC's does.
  if (!t.wait_for_text("Enter Your Call Sign", timeout_ms)) return false;
  t.send("q7rvk\r");
  if (!t.wait_for_text("Other Station Call Sign", timeout_ms)) return false;
  t.send("w1aw\r");
  if (!t.wait_for_text("First Name", timeout_ms)) return false;
  t.send("hiram\r");
  return t.wait_for_text("MINUTES UNTIL ID", timeout_ms);
}

// System calls by name over a window, from strace -c -f attached to a pid.
struct SyscallCount {
  double total = 0;
  std::map<std::string, double> by_name;
};

SyscallCount parse_strace_summary(const std::string& path) {
  SyscallCount count;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() < 5 || !std::isdigit(static_cast<unsigned char>(w[0][0]))) continue;
    const double calls = std::atof(w[3].c_str());
    if (w.back() == "total")
      count.total = calls;
    else
      count.by_name[w.back()] = calls;
  }
  return count;
}

std::string callgrind_total(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("totals:", 0) == 0 || line.rfind("summary:", 0) == 0)
      return line.substr(line.find(':') + 1);
  return "";
}

void print_row(const char* what, double timer, double floor, double peer, const char* unit,
               int decimals = 2) {
  const auto cell = [&](double v) {
    char text[32];
    if (std::isnan(v))
      std::snprintf(text, sizeof text, "%12s", "n/a");
    else
      std::snprintf(text, sizeof text, "%12.*f", decimals, v);
    return std::string(text);
  };
  const double ratio = floor > 0 && !std::isnan(timer) ? timer / floor : NONE;
  std::printf("%-40s %s %s %s %s  %s\n", what, cell(timer).c_str(), cell(floor).c_str(), cell(peer).c_str(),
              cell(ratio).c_str(), unit);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IDMINDER_BINARY [SECONDS]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const std::string floor_binary = FLOOR_BINARY;
  const bool have_peer = access(TTY_CLOCK, X_OK) == 0;
  if (!have_peer)
    std::fprintf(stderr, "no %s (apt-get install tty-clock): its column stays empty\n", TTY_CLOCK);
  idm::e2e::TempDir home;
  const idm::e2e::StartOptions options = timer_options(home);

  // Start to the first prompt, then into the countdown.
  Run run;
  const auto started = Clock::now();
  run.timer.term.start({binary}, options);
  if (!run.timer.term.wait_for_text("Enter Your Call Sign", 5000)) {
    std::fprintf(stderr, "the program did not ask its first question\n");
    return 1;
  }
  const double to_prompt_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  if (!to_countdown(run.timer.term, 5000)) {
    std::fprintf(stderr, "the countdown did not start; the screen shows:\n%s\n",
                 run.timer.term.screen_text().c_str());
    return 1;
  }
  run.timer.running = true;
  run.floor.term.start({floor_binary}, idm::e2e::StartOptions{});
  run.floor.running = true;
  if (have_peer) {
    run.peer.term.start({TTY_CLOCK, "-s", "-c"}, idm::e2e::StartOptions{});
    run.peer.running = true;
  }

  // Let all settle, then measure.
  run.pump_for(1500, Clock::now());
  std::map<const Contender*, ProcessFigures> before, after;
  std::map<const Contender*, std::size_t> bytes_before;
  for (Contender* c : run.all())
    if (c->running) {
      before[c] = read_figures(c->term.pid());
      bytes_before[c] = c->term.bytes_received();
    }
  const auto t0 = Clock::now();
  run.timer.last_shown = seconds_shown(run.timer.term);
  run.timer.pass_times.clear();
  run.pump_for(seconds * 1000.0, t0);
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  std::map<const Contender*, std::size_t> bytes_after;
  for (Contender* c : run.all())
    if (c->running) {
      after[c] = read_figures(c->term.pid());
      bytes_after[c] = c->term.bytes_received();
    }
  const double counted = static_cast<double>(run.timer.pass_times.size());
  const auto updates = [&](const Contender* c) { return c == &run.timer ? counted : wall; };
  const auto per_update = [&](const Contender& c, double ProcessFigures::*figure, double scale = 1) {
    if (!c.running || updates(&c) <= 0) return NONE;
    return (after[&c].*figure - before[&c].*figure) / updates(&c) * scale;
  };

  // Each pass against the ideal grid: 18 ticks of 65,536 / 1,193,180 s.
  const std::vector<double> passes = run.timer.pass_times;
  const double grid = 18.0 * 65536.0 / 1193180.0;
  std::vector<double> deviation_ms;
  for (std::size_t k = 0; k < passes.size(); ++k)
    deviation_ms.push_back(std::abs(passes[k] - passes[0] - grid * static_cast<double>(k)) * 1000);
  const double drift_ms =
      passes.size() > 1
          ? (passes.back() - passes.front() - grid * static_cast<double>(passes.size() - 1)) * 1000
          : 0;

  // System calls: strace attached to all threads of each program for a while.
  constexpr int STRACE_SECONDS = 15;
  std::map<const Contender*, SyscallCount> syscalls;
  std::map<const Contender*, double> strace_updates;
  if (have("strace")) {
    std::map<const Contender*, pid_t> tracers;
    const std::size_t passes_before = run.timer.pass_times.size();
    const auto s0 = Clock::now();
    for (Contender* c : run.all())
      if (c->running)
        tracers[c] = spawn({"strace", "-f", "-c", "-o", home.file(std::string(c->name) + ".strace"), "-p",
                            std::to_string(c->term.pid())});
    run.pump_for(STRACE_SECONDS * 1000.0, t0);
    const double strace_wall = std::chrono::duration<double>(Clock::now() - s0).count();
    for (auto& [c, tracer] : tracers) {
      kill(tracer, SIGINT);
      waitpid(tracer, nullptr, 0);
      syscalls[c] = parse_strace_summary(home.file(std::string(c->name) + ".strace"));
      strace_updates[c] =
          c == &run.timer ? static_cast<double>(run.timer.pass_times.size() - passes_before) : strace_wall;
    }
  }
  const auto syscalls_per_update = [&](const Contender& c, const char* name) {
    const auto it = syscalls.find(&c);
    if (it == syscalls.end() || strace_updates[&c] <= 0) return NONE;
    const double calls = name ? it->second.by_name[name] : it->second.total;
    return calls / strace_updates[&c];
  };

  // User-space instructions: a separate run of each under callgrind, counted
  // between two dumps; the first dump zeroes the start-up's counts.
  constexpr int CALLGRIND_SECONDS = 20;
  std::map<const Contender*, double> instructions;
  if (have("valgrind") && have("callgrind_control")) {
    Run cg;
    const auto valgrind = [&](const char* name, std::vector<std::string> argv) {
      std::vector<std::string> full = {"valgrind", "--tool=callgrind",
                                       "--callgrind-out-file=" + home.file(name)};
      full.insert(full.end(), argv.begin(), argv.end());
      return full;
    };
    idm::e2e::TempDir cg_home;
    cg.timer.term.start(valgrind("IDMINDER.cg", {binary}), timer_options(cg_home));
    cg.timer.running = to_countdown(cg.timer.term, 60000);
    cg.floor.term.start(valgrind("floor.cg", {floor_binary}), idm::e2e::StartOptions{});
    cg.floor.running = true;
    if (have_peer) {
      cg.peer.term.start(valgrind("tty-clock.cg", {TTY_CLOCK, "-s", "-c"}), idm::e2e::StartOptions{});
      cg.peer.running = true;
    }
    cg.pump_for(3000, Clock::now());
    const auto dump_all = [&] {
      for (Contender* c : cg.all())
        if (c->running) run_quietly("callgrind_control -d " + std::to_string(c->term.pid()));
    };
    // A dump is taken when the program next runs, at one of its wake-ups,
    // so each window holds whole updates: for the others as many as its
    // seconds, for IDMINDER the count the seconds line went down by (read
    // once the pass after each dump has drawn).
    dump_all();
    const auto c0 = Clock::now();
    cg.pump_for(400, c0);
    const int shown_before = seconds_shown(cg.timer.term);
    cg.pump_for(CALLGRIND_SECONDS * 1000.0, c0);
    dump_all();
    const double cg_wall = std::chrono::duration<double>(Clock::now() - c0).count();
    cg.pump_for(400, c0);
    const int shown_after = seconds_shown(cg.timer.term);
    const std::vector<Contender*> measured = run.all(), traced = cg.all();
    for (std::size_t i = 0; i < traced.size(); ++i) {
      const Contender* c = traced[i];
      if (!c->running) continue;
      const double total = std::atof(callgrind_total(home.file(std::string(c->name) + ".cg.2")).c_str());
      const double n = c == &cg.timer ? static_cast<double>(shown_before - shown_after) : std::round(cg_wall);
      if (n > 0 && total > 0) instructions[measured[i]] = total / n;
    }
  }
  const auto instructions_per_update = [&](const Contender& c) {
    const auto it = instructions.find(&c);
    return it == instructions.end() ? NONE : it->second;
  };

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

  Contender& T = run.timer;
  Contender& F = run.floor;
  Contender& P = run.peer;
  std::printf(
      "measured %.1f s of wall time, %.0f counted seconds; an update is a counted second of the\n"
      "countdown, a second of the floor and of tty-clock\n",
      wall, counted);
  std::printf("%-40s %12s %12s %12s %12s\n", "per update", T.name, F.name, P.name, "IDM/floor");
  print_row("CPU time, all threads", per_update(T, &ProcessFigures::cpu_ns, 1e-3),
            per_update(F, &ProcessFigures::cpu_ns, 1e-3), per_update(P, &ProcessFigures::cpu_ns, 1e-3), "us",
            1);
  print_row("system calls (strace)", syscalls_per_update(T, nullptr), syscalls_per_update(F, nullptr),
            syscalls_per_update(P, nullptr), "calls");
  print_row("write calls (syscw)", per_update(T, &ProcessFigures::syscw),
            per_update(F, &ProcessFigures::syscw), per_update(P, &ProcessFigures::syscw), "calls");
  print_row("read calls (syscr)", per_update(T, &ProcessFigures::syscr),
            per_update(F, &ProcessFigures::syscr), per_update(P, &ProcessFigures::syscr), "calls");
  print_row("voluntary switches, all threads", per_update(T, &ProcessFigures::voluntary),
            per_update(F, &ProcessFigures::voluntary), per_update(P, &ProcessFigures::voluntary), "switches");
  const auto bytes = [&](Contender& c) {
    return c.running ? static_cast<double>(bytes_after[&c] - bytes_before[&c]) / updates(&c) : NONE;
  };
  print_row("bytes to the terminal", bytes(T), bytes(F), bytes(P), "bytes", 1);
  print_row("user-space instructions (callgrind)", instructions_per_update(T), instructions_per_update(F),
            instructions_per_update(P), "instr", 0);
  const auto rss = [&](Contender& c) { return c.running ? after[&c].peak_rss_kib / 1024 : NONE; };
  print_row("peak resident memory in the countdown", rss(T), rss(F), rss(P), "MiB");
  for (Contender* c : run.all()) {
    const auto it = syscalls.find(c);
    if (it == syscalls.end()) continue;
    std::printf("  %s system calls per update:", c->name);
    for (const auto& [name, calls] : it->second.by_name)
      std::printf(" %s %.2f", name.c_str(), calls / strace_updates[c]);
    std::printf("\n");
  }
  std::printf("%-40s %12.3f ms (p99), drift %.3f ms over the run\n", "pass against the 18-tick grid",
              percentile(deviation_ms, 0.99), drift_ms);
  std::printf("%-40s %12.3f ms (p99 of %zu)\n", "F1 to the thank-you line", percentile(f1_ms, 0.99),
              f1_ms.size());
  std::printf("%-40s %12.3f ms\n", "start to the first prompt", to_prompt_ms);
  return 0;
}
