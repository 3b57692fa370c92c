// SPDX-License-Identifier: GPL-3.0-or-later
#include "rig_station.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

// Gives the tests a rig to talk to and a strict reader for the log. Rigctld runs the real daemon
// as a child process and keeps one connection to it for commands. RecordingRig is a small server
// on its own thread: it shares its list of received lines with the test under a mutex and is
// stopped through a pipe. Both listen on a port in 45000-45999 found by free_port. read_adi
// returns nothing at the first departure from the format, with the reason in `error`.
extern char** environ;

namespace idm::e2e {

namespace {

sockaddr_in loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Returns a descriptor that the caller must close, or -1. On the loopback a port without a
// listener refuses at once, which lets callers use this as a quick probe.
int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in a = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// A line from `fd`, within `timeout_ms`; empty on timeout or end.
std::string read_line(int fd, int timeout_ms = 5000) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits in slices of 50 ms so that the deadline is looked at again even if nothing arrives.
    if (::poll(&p, 1, 50) <= 0) continue;
    char c;
    // One byte at a time, so nothing beyond the line end is taken from the connection and the next
    // call starts at the next line.
    if (::read(fd, &c, 1) != 1) break;
    if (c == '\n') return line;
    line += c;
  }
  // Reached on timeout or end of the connection, with whatever part of a line had come by then.
  return line;
}

}  // namespace

int free_port() {
  // Static, so later calls go on in the sequence instead of starting it again; the process id in
  // the seed keeps tests running side by side from trying the same ports in the same order.
  static std::mt19937 random(static_cast<unsigned>(::getpid()) ^ static_cast<unsigned>(std::time(nullptr)));
  for (int tries = 0; tries < 200; ++tries) {
    const int port = 45000 + static_cast<int>(random() % 1000);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in a = loopback(port);
    // A port counts as free if it can be bound at this moment. It is released again before the
    // return, so the callers that bind it have to allow for its being taken meanwhile.
    const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free port in 45000-45999");
}

bool listening(int port) {
  // This is a real connection, closed at once: the server sees a client come and go.
  const int fd = connect_to(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

Rigctld::Rigctld(bool with_ptt, int port) {
  // Each attempt without a given port picks a new one, while a given port is tried again as it is.
  for (int attempt = 0; attempt < 5 && control_ < 0; ++attempt) {
    port_ = port != 0 ? port : free_port();
    std::vector<std::string> args = {"rigctld", "-m", "1"};
    if (with_ptt) args.insert(args.end(), {"-P", "RIG"});
    args.insert(args.end(), {"-T", "127.0.0.1", "-t", std::to_string(port_)});
    std::vector<char*> argv;
    // The pointers lead into the strings of `args`, which must stay unchanged until the process is
    // spawned.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "rigctld", &actions, nullptr, argv.data(), environ) != 0)
      throw std::runtime_error("rigctld cannot be started (package libhamlib-utils)");
    posix_spawn_file_actions_destroy(&actions);
    // Up once it takes a connection; a port taken meanwhile ends it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      // The connection that proves the daemon is up is kept and becomes the one that command()
      // uses.
      if ((control_ = connect_to(port_)) >= 0) break;
      int status = 0;
      // An early exit is collected here, and the id cleared so that kill() does not signal a
      // process that no longer exists.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still no connection: a daemon that is running but not answering is ended before the next
    // attempt.
    if (control_ < 0) kill();
  }
  if (control_ < 0) throw std::runtime_error("rigctld did not come up");
}

Rigctld::~Rigctld() {
  kill();
}

// Returns the first line of the answer, or an empty string if the command cannot be sent. It suits
// commands answered by one line, such as T 1 with RPRT 0; further lines would stay in the
// connection and be read as the answer to the next command.
std::string Rigctld::command(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  if (::write(control_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
  return read_line(control_);
}

// May be called more than once, as when a test kills the daemon and the destructor follows,
// because both members are reset to -1. It waits for the process to end, so the daemon is gone
// when it returns.
void Rigctld::kill() {
  if (control_ >= 0) ::close(control_);
  control_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

RecordingRig::RecordingRig(bool answers) : answers_(answers) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Another process can take the port between free_port's check and this bind, so a failed bind
  // tries a new port.
  for (int tries = 0; tries < 100; ++tries) {
    port_ = free_port();
    const sockaddr_in a = loopback(port_);
    if (::bind(listener_, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) break;
  }
  ::listen(listener_, 4);
  if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  // Started last, because serve() uses the listener and the pipe from its first step.
  thread_ = std::thread(&RecordingRig::serve, this);
}

RecordingRig::~RecordingRig() {
  // The byte wakes serve() from its endless poll. The descriptors are closed only after the join,
  // as the thread polls them until then.
  [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::vector<std::string> RecordingRig::lines() {
  // The caller gets a copy made under the lock, since serve() may add a line at any time.
  std::lock_guard lock(mutex_);
  return lines_;
}

void RecordingRig::serve() {
  int client = -1;
  std::string partial;
  for (;;) {
    // One client at a time: while one is connected the listener is not polled, and a further
    // connection waits in its queue.
    pollfd fds[2] = {{stop_[0], POLLIN, 0}, {client >= 0 ? client : listener_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) break;
    if (!fds[1].revents) continue;
    if (client < 0) {
      client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      continue;
    }
    char buffer[256];
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) {
      ::close(client);
      client = -1;
      continue;
    }
    partial.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    // A read may bring several lines or part of one. From "t\nf" the line t is handled now, and f
    // stays in `partial` until its line end arrives.
    while ((end = partial.find('\n')) != std::string::npos) {
      const std::string line = partial.substr(0, end);
      partial.erase(0, end + 1);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer goes out, so a line the client has had answered is already in
        // lines().
        lines_.push_back(line);
      }
      // Mode is answered by two lines, the mode and its passband; a line other than t, f or m gets
      // an error report.
      const std::string answer = line == "t"   ? "0\n"
                                 : line == "f" ? "14250000\n"
                                 : line == "m" ? "USB\n2400\n"
                                               : "RPRT -1\n";
      if (answers_) [[maybe_unused]]
        const ssize_t w = ::write(client, answer.data(), answer.size());
    }
  }
  if (client >= 0) ::close(client);
}

std::optional<AdiFile> read_adi(std::string_view text, std::string& error) {
  AdiFile file;
  std::size_t at = 0;
  // A text starting with a tag has no header and begins with its records. Any other text must
  // reach <EOH> first, so an empty file ends in the error "no <EOH>".
  bool in_header = !text.starts_with("<");
  std::map<std::string, std::string> fields;
  if (in_header) {
    // Header text up to its first field.
    at = text.find('<');
  }
  while (at != std::string_view::npos && at < text.size()) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
      ++at;
    if (at >= text.size()) break;
    if (text[at] != '<') {
      error = "text outside a field at byte " + std::to_string(at);
      return std::nullopt;
    }
    const std::size_t close = text.find('>', at);
    if (close == std::string_view::npos) {
      error = "unterminated tag at byte " + std::to_string(at);
      return std::nullopt;
    }
    std::string tag(text.substr(at + 1, close - at - 1));
    // Names and end marks are compared in capitals, so <call:4> and <CALL:4> are the same field.
    for (char& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    at = close + 1;
    if (tag == "EOH" || tag == "EOR") {
      // <EOH> is accepted only while in the header and <EOR> only after it, so a second header or
      // a record inside the header is refused.
      if ((tag == "EOH") != in_header) {
        error = "<" + tag + "> out of place";
        return std::nullopt;
      }
      if (in_header)
        file.header = fields;
      else
        file.records.push_back(fields);
      fields.clear();
      in_header = false;
      continue;
    }
    const std::size_t colon = tag.find(':');
    if (colon == std::string::npos) {
      error = "field without a length: <" + tag + ">";
      return std::nullopt;
    }
    const std::string name = tag.substr(0, colon);
    // Takes what lies between the first colon and a second one, if there is one: 4 from CALL:4,
    // and 5 from FREQ:5:N.
    const std::string length_text = tag.substr(colon + 1, tag.find(':', colon + 1) - colon - 1);
    // Checked for digits first, because stoul would throw on text without a number and would
    // accept a sign or trailing letters.
    if (length_text.empty() || length_text.find_first_not_of("0123456789") != std::string::npos) {
      error = "bad length in <" + tag + ">";
      return std::nullopt;
    }
    const std::size_t length = std::stoul(length_text);
    if (at + length > text.size()) {
      error = "field " + name + " runs past the end";
      return std::nullopt;
    }
    // Cut by count, not by looking for the next tag, so data may itself contain "<". A wrong count
    // shows in what follows: <CALL:3>W1AW gives W1A and then meets a W.
    const std::string data(text.substr(at, length));
    at += length;
    // The length is the byte count: what follows is a blank, a line end or the next tag.
    if (at < text.size() && text[at] != ' ' && text[at] != '\n' && text[at] != '\r' && text[at] != '<') {
      error = "field " + name + " is longer than its length " + length_text;
      return std::nullopt;
    }
    for (unsigned char c : data)
      if (c < 0x20 || c > 0x7E) {
        error = "field " + name + " is not printable ASCII";
        return std::nullopt;
      }
    // If a name comes twice in one record, the later value replaces the earlier.
    fields[name] = data;
  }
  if (in_header) {
    error = "no <EOH>";
    return std::nullopt;
  }
  // Fields left over here were never closed by <EOR>, as in a file cut off in the middle of a
  // record.
  if (!fields.empty()) {
    error = "a record without <EOR>";
    return std::nullopt;
  }
  return file;
}

std::string read_text_file(const std::string& path) {
  // Binary mode keeps the bytes as they are, which read_adi needs for its byte counts. A file that
  // cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::int64_t adif_utc(const std::string& date, const std::string& time) {
  std::tm t{};
  // Takes YYYYMMDD and HHMMSS; tm counts years from 1900 and months from 0. A time without seconds
  // makes stoi throw.
  t.tm_year = std::stoi(date.substr(0, 4)) - 1900;
  t.tm_mon = std::stoi(date.substr(4, 2)) - 1;
  t.tm_mday = std::stoi(date.substr(6, 2));
  t.tm_hour = std::stoi(time.substr(0, 2));
  t.tm_min = std::stoi(time.substr(2, 2));
  t.tm_sec = std::stoi(time.substr(4, 2));
  // timegm reads the fields as UTC whatever the local time zone, so the result compares directly
  // with std::time: 19700102 and 000001 give 86401.
  return static_cast<std::int64_t>(timegm(&t));
}

}  // namespace idm::e2e
