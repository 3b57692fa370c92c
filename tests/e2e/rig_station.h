// SPDX-License-Identifier: GPL-3.0-or-later
// A station's rig for the end-to-end tests: Hamlib's rigctld with the dummy
// rig on a free port of 127.0.0.1, driven from a second connection as an
// operator's transmitter would be; a stand-in server that records every
// line a client sends; and a strict reader of ADI files.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace idm::e2e {

// A port of 45000-45999 that nothing listens on now.
int free_port();
// Whether something accepts connections at 127.0.0.1:port.
bool listening(int port);

class Rigctld {
 public:
  // rigctld -m 1 [-P RIG] -T 127.0.0.1 -t PORT, up and listening when this
  // returns; on a free port, or on `port` when given.
  explicit Rigctld(bool with_ptt = true, int port = 0);
  ~Rigctld();
  Rigctld(const Rigctld&) = delete;
  Rigctld& operator=(const Rigctld&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Sends one command on the control connection; returns the answer line.
  std::string command(std::string_view line);
  // Ends it by its process id and waits for it.
  void kill();

 private:
  int port_ = 0;
  pid_t pid_ = -1;
  int control_ = -1;
};

// A server that takes one client at a time, answers t, f and m as a
// receiving rig on 14.25 MHz USB would (or, silent, answers nothing), and
// keeps every line it was sent.
class RecordingRig {
 public:
  explicit RecordingRig(bool answers = true);
  ~RecordingRig();
  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines();

 private:
  void serve();
  bool answers_ = true;
  int port_ = 0;
  int listener_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// One ADI file read strictly: a header ending in <EOH>, then records of
// fields whose lengths are their byte counts, each record ending in <EOR>.
struct AdiFile {
  std::map<std::string, std::string> header;
  std::vector<std::map<std::string, std::string>> records;
};
// Empty, with the reason in `error`, when the text is not such a file.
std::optional<AdiFile> read_adi(std::string_view text, std::string& error);
std::string read_text_file(const std::string& path);

// Seconds since 1970 of an ADIF date and time (YYYYMMDD, HHMMSS), UTC.
std::int64_t adif_utc(const std::string& date, const std::string& time);

}  // namespace idm::e2e
