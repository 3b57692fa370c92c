// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark, not a test: several instances of each of four programs started
// together, each on its own 80 x 25 pseudo-terminal, and measured side by
// side, so that a machine shared with other work loads them all alike:
//
//   IDMINDER          the countdown, as a user starts it
//   --no-notify       the same without bell, notification and window title
//   floor             bench_floor: one timed wake-up and one 40-byte write a second
//   tty-clock         Debian's tty-clock -s -c, a peer terminal clock
//
// Per update (a counted second of the countdown, a second of the others) it
// prints each program's median CPU time of all threads over its instances,
// their spread, and the ratio of the medians to the floor's; then, from one
// instance of each, system calls (strace -c -f), write calls, voluntary
// switches, bytes and resident memory; and from a separate run under
// callgrind the user-space instructions per update and, per single pass,
// the instructions and distinct 64-byte code lines the program thread runs.
// Last, the timing of each pass against the ideal grid of 18 clock ticks,
// F1 to the thank-you line, and program start to the first prompt.
//
//   countdown_bench IDMINDER_BINARY [SECONDS [INSTANCES [OTHER_BINARY...]]]
//
// SECONDS 0 measures only what callgrind sees, in some 20 s: the figures of
// single passes, for trying a change to the pass.
//
// Other builds of IDMINDER given after the count of instances run beside
// the rest as programs of their own, named by their file names: changes are
// compared in the same run, on the same load.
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
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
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

double resident_kib(pid_t pid) {
  return field_after(slurp("/proc/" + std::to_string(pid) + "/status"), "\nVmRSS:");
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
  if (v.empty()) return NONE;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}
double median(const std::vector<double>& v) {
  if (v.empty()) return NONE;
  std::vector<double> s = v;
  std::sort(s.begin(), s.end());
  const std::size_t n = s.size();
  return n % 2 ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
}

struct Program {
  const char* name;
  std::vector<std::string> argv;
  bool countdown;  // IDMINDER: its updates are counted on the seconds line
};

// One running instance of a program on its own pseudo-terminal.
struct Instance {
  const Program* program;
  PtyTerminal term;
  bool running = false;
  int last_shown = NOT_SHOWN;
  std::vector<double> pass_times;  // when each pass showed, since the measuring began
  double sampled_rss_kib = 0;      // the highest VmRSS seen while measured
  ProcessFigures before, after;
  std::size_t bytes_before = 0, bytes_after = 0;
  int shown_before = 0, shown_after = 0;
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

// A group of instances pumped together.
struct Group {
  std::vector<std::unique_ptr<Instance>> instances;
  bool sample_rss = false;

  // Starts `count` instances of each program; the countdowns are taken to
  // their count first, then the others start.
  bool start(const std::vector<Program>& programs, int count, idm::e2e::TempDir& home, int timeout_ms) {
    for (const Program& p : programs)
      for (int i = 0; i < count; ++i) {
        auto in = std::make_unique<Instance>();
        in->program = &p;
        instances.push_back(std::move(in));
      }
    for (auto& in : instances)
      if (in->program->countdown) in->term.start(in->program->argv, timer_options(home));
    for (auto& in : instances) {
      if (!in->program->countdown) continue;
      if (!to_countdown(in->term, timeout_ms)) {
        std::fprintf(stderr, "%s: the countdown did not start; the screen shows:\n%s\n", in->program->name,
                     in->term.screen_text().c_str());
        return false;
      }
      in->running = true;
    }
    for (auto& in : instances)
      if (!in->program->countdown) {
        in->term.start(in->program->argv, idm::e2e::StartOptions{});
        in->running = true;
      }
    return true;
  }

  // Pumps every terminal for `ms`, noting each countdown pass (since t0)
  // and calling `on_pass` with the instance that showed one.
  template <typename OnPass>
  void pump_for(double ms, Clock::time_point t0, OnPass on_pass) {
    const auto until = Clock::now() + std::chrono::duration<double, std::milli>(ms);
    auto next_sample = Clock::now();
    while (Clock::now() < until) {
      if (sample_rss && Clock::now() >= next_sample) {
        for (auto& in : instances)
          if (in->running) in->sampled_rss_kib = std::max(in->sampled_rss_kib, resident_kib(in->term.pid()));
        next_sample += std::chrono::milliseconds(100);
      }
      for (auto& in : instances) {
        if (!in->running || !in->term.pump(0) || !in->program->countdown) continue;
        const int now_shown = seconds_shown(in->term);
        if (now_shown != in->last_shown && now_shown != NOT_SHOWN) {
          in->pass_times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
          in->last_shown = now_shown;
          on_pass(*in);
        }
      }
      usleep(2000);
    }
  }
  void pump_for(double ms, Clock::time_point t0) {
    pump_for(ms, t0, [](Instance&) {});
  }
  // Calls `mark` for each of `marked` at a moment between two of its passes
  // (a third of a second after one it saw), so that a window from one mark
  // to the next holds whole passes only, and whatever is attached at a mark
  // is in place before the next pass. Other programs are marked at once.
  template <typename Mark>
  void mark_between_passes(std::vector<Instance*> marked, Clock::time_point t0, Mark mark) {
    std::map<const Instance*, Clock::time_point> passed;
    const auto give_up = Clock::now() + std::chrono::seconds(3);
    while (!marked.empty()) {
      for (auto it = marked.begin(); it != marked.end();) {
        const auto seen = passed.find(*it);
        const bool between =
            !(*it)->program->countdown ||
            (seen != passed.end() && Clock::now() - seen->second >= std::chrono::milliseconds(330));
        if (between || Clock::now() >= give_up) {
          mark(**it);
          it = marked.erase(it);
        } else {
          ++it;
        }
      }
      pump_for(1, t0, [&](Instance& in) { passed[&in] = Clock::now(); });
    }
  }
  std::vector<Instance*> of(const Program& p) {
    std::vector<Instance*> out;
    for (auto& in : instances)
      if (in->program == &p && in->running) out.push_back(in.get());
    return out;
  }
};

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

// One callgrind dump of one thread, made with --dump-instr=yes
// --compress-pos=no: its instructions, and the distinct 64-byte lines and
// 4 KiB pages of code they came from (by object, as addresses are relative
// to the object's page-aligned start).
struct CodeFigures {
  double instructions = 0;
  double lines = 0;
  double pages = 0;
  // The countdown's pauses begun in the window (calls of the clock's
  // sleep): a window that took in two passes counts them both.
  double pauses = 0;
};

// With `by_function`, also prints the lines of each function, most first.
CodeFigures code_figures(const std::string& path, bool by_function = false) {
  std::ifstream in(path);
  CodeFigures f;
  std::set<std::pair<std::string, unsigned long long>> lines, pages;
  std::string object, function, callee;
  bool after_call = false;
  std::map<std::string, std::string> names;  // "(n)" to name, for objects and functions
  std::map<std::string, std::set<unsigned long long>> function_lines;
  const auto named = [&](const std::string& rest) {
    const auto space = rest.find(' ');
    const std::string id = rest.substr(0, space);
    if (space != std::string::npos) names[id] = rest.substr(space + 1);
    return id;
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("ob=", 0) == 0) {
      object = named(line.substr(3));
    } else if (line.rfind("fn=", 0) == 0) {
      function = named(line.substr(3));
    } else if (line.rfind("cob=", 0) == 0) {
      named(line.substr(4));
    } else if (line.rfind("cfn=", 0) == 0) {
      callee = names[named(line.substr(4))];
    } else if (line.rfind("summary:", 0) == 0) {
      f.instructions = std::atof(line.c_str() + 8);
    } else if (line.rfind("calls=", 0) == 0) {
      // The next line holds the call's inclusive cost at the call site, not
      // an instruction run in this window (the call's own is a line of its own).
      after_call = true;
      if (callee.find("Clock::sleep_seconds") != std::string::npos) f.pauses += std::atof(line.c_str() + 6);
    } else if (line.rfind("0x", 0) == 0) {
      if (std::exchange(after_call, false)) continue;
      char* end = nullptr;
      const unsigned long long address = std::strtoull(line.c_str(), &end, 16);
      if (std::strtod(end, nullptr) <= 0) continue;
      lines.insert({object, address >> 6});
      pages.insert({object, address >> 12});
      if (by_function) function_lines[object + " " + function].insert(address >> 6);
    }
  }
  if (by_function) {
    std::vector<std::pair<std::size_t, std::string>> sorted;
    for (const auto& [key, set] : function_lines) {
      const auto space = key.find(' ');
      const std::string ob = names[key.substr(0, space)];
      sorted.push_back({set.size(), ob.substr(ob.rfind('/') + 1) + "  " + names[key.substr(space + 1)]});
    }
    std::map<std::string, std::size_t> by_object;
    for (const auto& [ob, address] : lines) ++by_object[names[ob]];
    for (const auto& [ob, n] : by_object) sorted.push_back({n, "(all of " + ob + ")"});
    std::sort(sorted.rbegin(), sorted.rend());
    for (const auto& [n, name] : sorted) std::printf("  %4zu  %s\n", n, name.c_str());
  }
  f.lines = static_cast<double>(lines.size());
  f.pages = static_cast<double>(pages.size());
  return f;
}

std::string callgrind_summary(const std::string& path) {
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("summary:", 0) == 0 || line.rfind("totals:", 0) == 0)
      return line.substr(line.find(':') + 1);
  return "";
}

// The dump files of `base` numbered `dump`, one per thread.
std::vector<std::string> thread_dumps(const std::string& base, int dump) {
  std::vector<std::string> out;
  for (int thread = 1; thread < 100; ++thread) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d-%02d", dump, thread);
    if (access((base + suffix).c_str(), R_OK) == 0) out.push_back(base + suffix);
  }
  return out;
}

std::string cell(double v, int decimals) {
  char text[40];
  if (std::isnan(v))
    std::snprintf(text, sizeof text, "%s", "n/a");
  else
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IDMINDER_BINARY [SECONDS [INSTANCES [OTHER_BINARY...]]]\n", argv[0]);
    return 2;
  }
  const std::string binary = argv[1];
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int count = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  const bool have_peer = access(TTY_CLOCK, X_OK) == 0;
  if (!have_peer) std::fprintf(stderr, "no %s (apt-get install tty-clock): it is left out\n", TTY_CLOCK);
  std::vector<Program> programs = {{"IDMINDER", {binary}, true},
                                   {"--no-notify", {binary, "--no-notify"}, true},
                                   {"floor", {FLOOR_BINARY}, false}};
  if (have_peer) programs.push_back({"tty-clock", {TTY_CLOCK, "-s", "-c"}, false});
  std::vector<std::string> other_names;
  for (int i = 4; i < argc; ++i)
    other_names.push_back(std::string(argv[i]).substr(std::string(argv[i]).rfind('/') + 1));
  for (int i = 4; i < argc; ++i)
    programs.push_back({other_names[static_cast<std::size_t>(i - 4)].c_str(), {argv[i]}, true});
  const Program& floor = programs[2];
  idm::e2e::TempDir home;

  // Start to the first prompt, on its own.
  const bool passes_only = seconds == 0;
  double to_prompt_ms = NONE;
  if (!passes_only) {
    PtyTerminal t;
    const auto started = Clock::now();
    t.start({binary}, timer_options(home));
    if (t.wait_for_text("Enter Your Call Sign", 5000))
      to_prompt_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
  }

  Group run;
  if (!run.start(programs, count, home, 10000)) return 1;
  run.pump_for(1500, Clock::now());  // let all settle
  for (auto& in : run.instances) {
    in->before = read_figures(in->term.pid());
    in->bytes_before = in->term.bytes_received();
    if (in->program->countdown) in->shown_before = in->last_shown = seconds_shown(in->term);
    in->pass_times.clear();
  }
  const auto t0 = Clock::now();
  run.sample_rss = true;
  run.pump_for(seconds * 1000.0, t0);
  run.sample_rss = false;
  // The passes of the measured window only: perf and strace, attached later,
  // slow the program down.
  const std::vector<double> times = run.of(programs[0]).front()->pass_times;
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  for (auto& in : run.instances) {
    in->after = read_figures(in->term.pid());
    in->bytes_after = in->term.bytes_received();
    if (in->program->countdown) in->shown_after = seconds_shown(in->term);
  }
  const auto updates = [&](const Instance& in) {
    return in.program->countdown ? static_cast<double>(in.shown_before - in.shown_after) : wall;
  };
  const auto per_update = [&](const Instance& in, double ProcessFigures::*figure, double scale = 1) {
    const double n = updates(in);
    return n > 0 ? (in.after.*figure - in.before.*figure) / n * scale : NONE;
  };

  // Hardware counters where the machine has them: perf stat attached to
  // every instance for a while, user-mode and kernel cycles apart.
  constexpr int PERF_SECONDS = 15;
  const std::vector<std::string> EVENTS = {"cycles:u", "cycles:k", "instructions:u", "L1-icache-load-misses"};
  std::map<const Instance*, std::map<std::string, double>> counters;
  if (!passes_only && have("perf") && std::system("perf stat -e cycles:u true >/dev/null 2>&1") == 0) {
    std::map<const Instance*, pid_t> perfs;
    std::map<const Instance*, int> shown_at;
    std::map<const Instance*, Clock::time_point> began;
    std::map<const Instance*, double> updates_seen;
    std::string events;
    for (const std::string& e : EVENTS) events += (events.empty() ? "" : ",") + e;
    const auto perf_file = [&](const Instance& in) {
      return home.file("perf." + std::to_string(&in - run.instances.front().get()));
    };
    std::vector<Instance*> all;
    for (auto& in : run.instances) all.push_back(in.get());
    // Each attached between two passes and stopped between two, so that it
    // counts whole passes.
    run.mark_between_passes(all, t0, [&](Instance& in) {
      shown_at[&in] = seconds_shown(in.term);
      began[&in] = Clock::now();
      perfs[&in] = spawn(
          {"perf", "stat", "-x,", "-e", events, "-o", perf_file(in), "-p", std::to_string(in.term.pid())});
    });
    run.pump_for(PERF_SECONDS * 1000.0, t0);
    run.mark_between_passes(all, t0, [&](Instance& in) {
      kill(perfs[&in], SIGINT);
      updates_seen[&in] = in.program->countdown
                              ? static_cast<double>(shown_at[&in] - seconds_shown(in.term))
                              : std::chrono::duration<double>(Clock::now() - began[&in]).count();
    });
    for (auto& [in, tracer] : perfs) waitpid(tracer, nullptr, 0);
    for (auto& in : run.instances) {
      const double updates = updates_seen[in.get()];
      std::ifstream file(perf_file(*in));
      for (std::string line; std::getline(file, line);) {
        const auto comma = line.find(',');
        if (comma == std::string::npos || line[0] == '#') continue;
        const auto name_at = line.find(',', comma + 1) + 1;
        const std::string name = line.substr(name_at, line.find(',', name_at) - name_at);
        if (updates > 0) counters[in.get()][name] = std::atof(line.c_str()) / updates;
      }
    }
  }

  // System calls: strace attached to all threads of the first instance of
  // each program for a while.
  constexpr int STRACE_SECONDS = 15;
  std::map<const Program*, SyscallCount> syscalls;
  std::map<const Program*, double> strace_updates;
  if (!passes_only && have("strace")) {
    std::map<const Program*, pid_t> tracers;
    std::map<const Program*, int> shown_at;
    std::map<const Program*, Clock::time_point> began;
    const auto strace_file = [&](const Program& p) {
      return home.file(std::to_string(&p - programs.data()) + ".strace");
    };
    std::vector<Instance*> firsts;
    for (const Program& p : programs) firsts.push_back(run.of(p).front());
    // Attached and stopped between two passes, as perf is.
    run.mark_between_passes(firsts, t0, [&](Instance& in) {
      const Program& p = *in.program;
      shown_at[&p] = seconds_shown(in.term);
      began[&p] = Clock::now();
      tracers[&p] = spawn({"strace", "-f", "-c", "-o", strace_file(p), "-p", std::to_string(in.term.pid())});
    });
    run.pump_for(STRACE_SECONDS * 1000.0, t0);
    run.mark_between_passes(firsts, t0, [&](Instance& in) {
      const Program& p = *in.program;
      kill(tracers[&p], SIGINT);
      strace_updates[&p] = p.countdown ? static_cast<double>(shown_at[&p] - seconds_shown(in.term))
                                       : std::chrono::duration<double>(Clock::now() - began[&p]).count();
    });
    for (auto& [p, tracer] : tracers) {
      waitpid(tracer, nullptr, 0);
      syscalls[p] = parse_strace_summary(strace_file(*p));
    }
  }

  // User-space instructions and code lines: one instance of each under
  // callgrind, apart from the measured run. A countdown dumps itself each
  // time its pause returns (--dump-after), so that each dump holds one whole
  // pass, and the time a dump takes never makes a pass look late (a dump
  // asked for from outside is taken when the program next runs: at the end
  // of its pause, which then ends late and runs the code of a late wake-up).
  // The others are asked for a dump once a second.
  constexpr int CALLGRIND_SECONDS = 20;
  constexpr int PASS_WINDOWS = 7;
  std::map<const Program*, double> instructions;
  std::map<const Program*, std::vector<CodeFigures>> passes;
  if (have("valgrind") && have("callgrind_control")) {
    std::vector<Program> traced;
    for (const Program& p : programs) {
      Program t = p;
      t.argv.insert(t.argv.begin(),
                    {"valgrind", "--tool=callgrind", "--separate-threads=yes", "--dump-instr=yes",
                     "--dump-line=no", "--compress-pos=no",
                     "--callgrind-out-file=" + home.file(std::to_string(&p - programs.data()) + ".cg")});
      if (p.countdown) t.argv.insert(t.argv.begin() + 2, "--dump-after=*Clock::sleep_seconds*");
      traced.push_back(t);
    }
    idm::e2e::TempDir cg_home;
    Group cg;
    if (cg.start(traced, 1, cg_home, 60000)) {
      cg.pump_for(3000, Clock::now());
      const auto base = [&](const Instance& in) {
        return home.file(std::to_string(in.program - traced.data()) + ".cg");
      };
      // The number of the newest dump: counted by the bench for the
      // others, read off the files for the countdowns.
      std::map<Instance*, int> dumps;
      const auto newest = [&](Instance& in) {
        if (!in.program->countdown) {
          run_quietly("callgrind_control -d " + std::to_string(in.term.pid()));
          return ++dumps[&in];
        }
        int n = 0;
        while (!thread_dumps(base(in), n + 1).empty()) ++n;
        return n;
      };
      // The long window: all threads, whole updates.
      std::map<Instance*, int> opened;
      const auto c0 = Clock::now();
      for (auto& in : cg.instances) opened[in.get()] = newest(*in);
      cg.pump_for((passes_only ? 1 : CALLGRIND_SECONDS) * 1000.0, c0);
      const double cg_wall = std::chrono::duration<double>(Clock::now() - c0).count();
      std::map<Instance*, int> closed;
      for (auto& in : cg.instances) closed[in.get()] = newest(*in);
      cg.pump_for(500, Clock::now());
      for (auto& in : cg.instances) {
        double total = 0;
        for (int d = opened[in.get()] + 1; d <= closed[in.get()]; ++d)
          for (const std::string& f : thread_dumps(base(*in), d))
            total += std::atof(callgrind_summary(f).c_str());
        const double n = in->program->countdown ? closed[in.get()] - opened[in.get()] : std::round(cg_wall);
        if (n > 0 && total > 0)
          instructions[&programs[static_cast<std::size_t>(in->program - traced.data())]] = total / n;
      }
      // Single passes: a dump of each countdown pass, the others' on a
      // grid of whole seconds, so that each window holds one update.
      std::map<Instance*, std::vector<int>> windows;  // dump numbers that end a one-pass window
      const auto g0 = Clock::now();
      for (int k = 0; k < PASS_WINDOWS + 1; ++k) {
        for (auto& in : cg.instances)
          if (!in->program->countdown) windows[in.get()].push_back(newest(*in));
        const auto next = g0 + std::chrono::seconds(k + 1);
        cg.pump_for(std::chrono::duration<double, std::milli>(next - Clock::now()).count(), g0);
      }
      for (auto& in : cg.instances)
        if (in->program->countdown)
          for (int d = newest(*in) - PASS_WINDOWS; d <= newest(*in); ++d) windows[in.get()].push_back(d);
      cg.pump_for(500, g0);
      for (auto& [in, numbers] : windows) {
        // The first dump only opens the first window.
        for (std::size_t k = 1; k < numbers.size(); ++k) {
          const auto files = thread_dumps(base(*in), numbers[k]);
          if (files.empty()) continue;
          // IDM_BENCH_BY_FUNCTION set: the first pass's lines by function.
          const bool show = k == 1 && in->program == &traced[0] && std::getenv("IDM_BENCH_BY_FUNCTION");
          if (show) std::printf("code lines of one pass by function:\n");
          if (show && std::getenv("IDM_BENCH_KEEP"))
            std::system(("cp " + files.front() + " " + std::getenv("IDM_BENCH_KEEP")).c_str());
          passes[&programs[static_cast<std::size_t>(in->program - traced.data())]].push_back(
              code_figures(files.front(), show));
        }
      }
    }
  }

  // F1 to the thank-you line, on fresh runs.
  std::vector<double> f1_ms;
  for (int i = 0; i < (passes_only ? 0 : 5); ++i) {
    PtyTerminal t;
    t.start({binary}, timer_options(home));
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

  std::printf(
      "measured %.1f s of wall time, %d instances of each program side by side; an update is a\n"
      "counted second of the countdown, a second of the floor and of tty-clock\n\n",
      wall, count);
  std::printf("%-12s %28s %10s %10s %10s %8s\n", "CPU/update", "each instance (us)", "median", "min", "max",
              "/floor");
  std::map<const Program*, double> cpu_median;
  for (const Program& p : programs) {
    std::vector<double> cpu;
    for (Instance* in : run.of(p)) cpu.push_back(per_update(*in, &ProcessFigures::cpu_ns, 1e-3));
    cpu_median[&p] = median(cpu);
  }
  for (const Program& p : programs) {
    std::vector<double> cpu;
    std::string each;
    for (Instance* in : run.of(p)) {
      cpu.push_back(per_update(*in, &ProcessFigures::cpu_ns, 1e-3));
      each += (each.empty() ? "" : " ") + cell(cpu.back(), 1);
    }
    std::printf("%-12s %28s %10s %10s %10s %8s\n", p.name, each.c_str(), cell(cpu_median[&p], 1).c_str(),
                cell(*std::min_element(cpu.begin(), cpu.end()), 1).c_str(),
                cell(*std::max_element(cpu.begin(), cpu.end()), 1).c_str(),
                cell(cpu_median[&p] / cpu_median[&floor], 3).c_str());
  }

  std::printf("\n%-34s", "per update (medians)");
  for (const Program& p : programs) std::printf(" %12s", p.name);
  std::printf("\n");
  const auto row = [&](const char* what, const std::function<double(const Program&)>& value, int decimals,
                       const char* unit) {
    std::printf("%-34s", what);
    for (const Program& p : programs) std::printf(" %12s", cell(value(p), decimals).c_str());
    std::printf("  %s\n", unit);
  };
  const auto instance_median = [&](const Program& p, const std::function<double(const Instance&)>& f) {
    std::vector<double> v;
    for (Instance* in : run.of(p)) v.push_back(f(*in));
    return median(v);
  };
  row(
      "system calls (strace)",
      [&](const Program& p) {
        return syscalls.count(&p) && strace_updates[&p] > 0 ? syscalls[&p].total / strace_updates[&p] : NONE;
      },
      2, "calls");
  row(
      "write calls (syscw)",
      [&](const Program& p) {
        return instance_median(p, [&](const Instance& in) { return per_update(in, &ProcessFigures::syscw); });
      },
      2, "calls");
  row(
      "voluntary switches, all threads",
      [&](const Program& p) {
        return instance_median(
            p, [&](const Instance& in) { return per_update(in, &ProcessFigures::voluntary); });
      },
      2, "switches");
  row(
      "bytes to the terminal",
      [&](const Program& p) {
        return instance_median(p, [&](const Instance& in) {
          return static_cast<double>(in.bytes_after - in.bytes_before) / updates(in);
        });
      },
      1, "bytes");
  row(
      "instructions, all threads",
      [&](const Program& p) { return instructions.count(&p) ? instructions[&p] : NONE; }, 0,
      "instr (callgrind)");
  const auto pass_median = [&](const Program& p, double CodeFigures::*figure) {
    std::vector<double> v;
    for (const CodeFigures& f : passes[&p])
      v.push_back(figure == &CodeFigures::instructions ? f.instructions / std::max(1.0, f.pauses)
                                                       : f.*figure);
    return median(v);
  };
  row(
      "one pass: instructions", [&](const Program& p) { return pass_median(p, &CodeFigures::instructions); },
      0, "instr (program thread)");
  row(
      "one pass: distinct code lines", [&](const Program& p) { return pass_median(p, &CodeFigures::lines); },
      0, "64-byte lines");
  row(
      "one pass: distinct code pages", [&](const Program& p) { return pass_median(p, &CodeFigures::pages); },
      0, "4 KiB pages");
  for (const std::string& e : EVENTS)
    row((e + " (perf)").c_str(),
        [&](const Program& p) {
          return instance_median(p, [&](const Instance& in) {
            const auto it = counters.find(&in);
            return it == counters.end() || !it->second.count(e) ? NONE : it->second.at(e);
          });
        },
        0, "per update, all threads");
  row(
      "resident memory while measured",
      [&](const Program& p) {
        return instance_median(p, [](const Instance& in) { return in.sampled_rss_kib / 1024; });
      },
      2, "MiB (peak VmRSS every 0.1 s)");
  row(
      "resident memory since the start",
      [&](const Program& p) {
        return instance_median(p, [](const Instance& in) { return in.after.peak_rss_kib / 1024; });
      },
      2, "MiB (VmHWM)");
  for (const Program& p : programs) {
    if (!syscalls.count(&p)) continue;
    std::printf("  %s system calls per update:", p.name);
    for (const auto& [name, calls] : syscalls[&p].by_name)
      std::printf(" %s %.2f", name.c_str(), calls / strace_updates[&p]);
    std::printf("\n");
  }
  for (const Program& p : programs) {
    if (passes[&p].empty()) continue;
    std::printf("  %s code lines per pass, each window:", p.name);
    for (const CodeFigures& f : passes[&p]) std::printf(" %.0f", f.lines);
    std::printf("\n");
  }

  // Each pass of the first countdown against the ideal grid: 18 ticks of
  // 65,536 / 1,193,180 s.
  const double grid = 18.0 * 65536.0 / 1193180.0;
  std::vector<double> deviation_ms;
  for (std::size_t k = 0; k < times.size(); ++k)
    deviation_ms.push_back(std::abs(times[k] - times[0] - grid * static_cast<double>(k)) * 1000);
  const double drift_ms =
      times.size() > 1 ? (times.back() - times.front() - grid * static_cast<double>(times.size() - 1)) * 1000
                       : 0;
  std::printf("\n%-34s %10.3f ms (p99), drift %.3f ms over the run\n", "pass against the 18-tick grid",
              percentile(deviation_ms, 0.99), drift_ms);
  std::printf("%-34s %10.3f ms (p99 of %zu)\n", "F1 to the thank-you line", percentile(f1_ms, 0.99),
              f1_ms.size());
  std::printf("%-34s %10.3f ms\n", "start to the first prompt", to_prompt_ms);
  return 0;
}
