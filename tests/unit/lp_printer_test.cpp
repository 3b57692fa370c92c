// SPDX-License-Identifier: GPL-3.0-or-later
// Printer echo through a spooler client, with stand-in clients on the disk
// for the ways a print system fails: missing, refusing, stalled, slow.
#include "host/printer/lp_printer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace idm::host {
namespace {

using namespace std::chrono_literals;

// Generous bounds for things that must end; nothing here measures speed.
constexpr auto kBound = 30s;

struct LpPrinterTest : ::testing::Test {
  std::string dir;
  void SetUp() override {
    char templ[] = "/tmp/idm-lp-XXXXXX";
    dir = mkdtemp(templ);
  }
  void TearDown() override {
    release();
    std::system(("rm -rf " + dir).c_str());
  }

  std::string file(const std::string& name) const { return dir + "/" + name; }
  std::string script(const std::string& name, const std::string& body) {
    const std::string path = file(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
  }
  std::string read(const std::string& name) const {
    std::stringstream text;
    text << std::ifstream(file(name)).rdbuf();
    return text.str();
  }

  // Stand-in spoolers that hang on until the test lets them go or ends.
  void release() const { std::ofstream(dir + "/release"); }
  std::string until_released() const {
    return "until [ -e " + dir + "/release ] || [ ! -d " + dir + " ]; do sleep 0.05; done";
  }
  void expect_echo_never_waits(const std::string& spooler_body);

  // Whether `action` returns within the bound; if not, the spoolers are
  // let go so that the test can end.
  bool returns_within(const std::function<void()>& action) {
    std::promise<void> done;
    std::future<void> returned = done.get_future();
    std::thread runner([&] {
      action();
      done.set_value();
    });
    const bool in_time = returned.wait_for(kBound) == std::future_status::ready;
    if (!in_time) release();
    runner.join();
    return in_time;
  }

  // A file the stand-in writes once it is complete.
  bool wait_for_file(const std::string& name) const {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (access(file(name).c_str(), F_OK) != 0) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  // Writes one line end at a time until the printer reports a failure.
  static error::DeviceResult first_failure(LpPrinter& printer) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      if (const auto failure = printer.write('\n')) return failure;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }
};

TEST_F(LpPrinterTest, OneJobGetsEveryByteAndTheTextReachesNoShell) {
  LpPrinter printer(
      script("fake-lp", "cat > " + file("job.part") + " && mv " + file("job.part") + " " + file("job")));
  const std::string text = "W1AW; rm -rf / $(reboot) `id`\r\nand a line without its end";
  for (char c : text) ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
  printer.close();
  ASSERT_TRUE(wait_for_file("job"));
  EXPECT_EQ(read("job"), text);
}

TEST_F(LpPrinterTest, AFailingPrintSystemIsReportedWithItsError) {
  std::ofstream(file("not-executable")) << "#!/bin/sh\ncat >/dev/null\n";
  const struct {
    const char* what;
    std::string command;
    int error;
  } cases[] = {
      {"no print system", file("no-such-client"), 68},
      {"no default destination",
       script("no-destination", "echo 'lp: Error - no default destination available.' >&2; exit 1"), 68},
      {"a wrapper whose client is missing", script("wrapper", "exit 127"), 68},
      {"a client that may not run", file("not-executable"), 70},
      {"a wrapper whose client may not run", script("no-access", "exit 126"), 70},
      {"a client that dies", script("dies", "kill -KILL $$"), 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LpPrinter printer(c.command);
    EXPECT_EQ(first_failure(printer), c.error);
  }
}

TEST_F(LpPrinterTest, AJobRefusedAfterEchoOffIsReportedWithTheNextText) {
  // The first job is read to its end and then refused; later ones print.
  const std::string first = file("first");
  LpPrinter printer(
      script("refuses-first", "cat > /dev/null; [ -e " + first + " ] && exit 0; : > " + first + "; exit 1"));
  for (char c : std::string("CQ\r\n")) ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
  printer.close();
  EXPECT_EQ(first_failure(printer), 68);
}

// Echo on, a few lines, echo off; again; then the program's end: nothing of
// it waits for the spooler.
void LpPrinterTest::expect_echo_never_waits(const std::string& spooler_body) {
  const std::string command = script("spooler", spooler_body);
  const auto echo_on_off_twice_and_end = [&] {
    LpPrinter printer(command);
    for (int job = 0; job < 2; ++job) {
      for (char c : std::string("59 SECONDS LEFT UNTIL ID TIME\r\n58 SECONDS")) {
        EXPECT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
      }
      printer.close();
    }
  };
  EXPECT_TRUE(returns_within(echo_on_off_twice_and_end));
}

TEST_F(LpPrinterTest, EchoNeverWaitsForASpoolerThatNeverReadsNorExits) {
  expect_echo_never_waits(until_released());
}

TEST_F(LpPrinterTest, EchoNeverWaitsForASlowSpooler) {
  expect_echo_never_waits("read -r line; " + until_released() + "; cat > /dev/null");
}

TEST_F(LpPrinterTest, ASpoolerThatTakesNothingIsADeviceTimeout) {
  auto now = std::chrono::steady_clock::time_point{};
  const std::string command = script("never-reads", until_released());
  const auto print_into_a_full_socket = [&] {
    LpPrinter printer(command, [&] { return now; });
    // Far more than the socket holds: the rest waits in the printer.
    const std::string line = std::string(62, 'X') + "\r\n";
    for (int i = 0; i < 8192; ++i) {
      for (char c : line) ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
    }
    now += LpPrinter::STALL_LIMIT - 1ms;
    for (char c : line) ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
    now += 1ms;
    for (char c : line.substr(0, line.size() - 1))
      ASSERT_EQ(printer.write(static_cast<std::uint8_t>(c)), std::nullopt);
    EXPECT_EQ(printer.write('\n'), 24);
  };
  EXPECT_TRUE(returns_within(print_into_a_full_socket));
}

// The descriptors of a process as "fd -> what", in order.
std::string descriptors(pid_t pid) {
  std::vector<int> numbers;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    numbers.push_back(std::stoi(entry.path().filename()));
  std::sort(numbers.begin(), numbers.end());
  std::string out;
  for (int fd : numbers) {
    std::string target = std::filesystem::read_symlink(dir + "/" + std::to_string(fd));
    if (target.rfind("socket:", 0) == 0) target = "socket";
    out += std::to_string(fd) + " -> " + target + "\n";
  }
  return out;
}

// The standard signals (1 to 31) of a process that are blocked or ignored.
std::string signal_masks(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line, out;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0 && line.rfind("SigIgn:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16) & 0x7FFFFFFFull;
    out += line.substr(0, 7) + std::to_string(mask) + " ";
  }
  return out;
}

// The child of this process running `name`, once it runs it.
pid_t child_named(const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream stat(entry.path() / "stat");
      std::string line;
      std::getline(stat, line);
      // pid (comm) state ppid ...
      const std::size_t close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t parent = 0;
      rest >> state >> parent;
      if (parent == getpid() && line.substr(line.find('(') + 1, close - line.find('(') - 1) == name) {
        return std::stoi(pid);
      }
    }
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

TEST_F(LpPrinterTest, TheSpoolerGetsOnlyItsStandardDescriptorsAndPlainSignals) {
  // What a sound library might leave open, and a program thread that keeps
  // signals for another thread.
  const int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  sigset_t term, old_mask;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &term, &old_mask);
  struct sigaction ignore {
  }, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old_pipe);

  // `cat -s` stands in for a spooler that is a program of its own: it
  // reads the job and shows, while it waits for more, what it was given.
  LpPrinter printer("/bin/cat");
  EXPECT_EQ(printer.write('\n'), std::nullopt);
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  close(stray);

  const pid_t pid = child_named("cat");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(descriptors(pid), "0 -> socket\n1 -> /dev/null\n2 -> /dev/null\n");
  EXPECT_EQ(signal_masks(pid), "SigBlk:0 SigIgn:0 ");
}

}  // namespace
}  // namespace idm::host
