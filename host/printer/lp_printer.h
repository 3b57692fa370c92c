// SPDX-License-Identifier: GPL-3.0-or-later
// Printer echo to the system's default print queue through the CUPS client
// `lp`: one print job from echo on to echo off or program end.
//
// Nothing here waits on the spooler without a bound. Text goes to it over a
// socket without blocking; what it does not take yet is kept and offered
// again. A spooler that takes nothing for STALL_LIMIT while text waits is a
// printer that is not ready. A spooler that ends with an error is noticed
// without waiting, at the next printed text.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/host.h"

namespace idm::host {

class LpPrinter : public Printer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds STALL_LIMIT{30};
  // How long the end gives the spoolers to finish before leaving them to it.
  static constexpr std::chrono::milliseconds END_WAIT{200};

  // `command` is the spooler client, run directly (never through a shell);
  // `clock` measures how long the spooler has taken nothing.
  explicit LpPrinter(std::string command = "lp", Clock clock = std::chrono::steady_clock::now)
      : command_(std::move(command)), clock_(std::move(clock)) {}
  // Ends the job and gives the spoolers END_WAIT, then leaves them running.
  ~LpPrinter() override;
  LpPrinter(const LpPrinter&) = delete;
  LpPrinter& operator=(const LpPrinter&) = delete;

  error::DeviceResult write(std::uint8_t byte) override;
  // Ends the job: the spooler's input is closed and the spooler is left to
  // finish on its own; its exit is looked at by later writes.
  void close() override;

 private:
  error::DeviceResult start_job();
  error::DeviceResult offer_pending();
  error::DeviceResult write_failure();
  void end_job();
  void reap_ended();

  std::string command_;
  Clock clock_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
  // When the spooler last took text, while text waits for it.
  std::optional<std::chrono::steady_clock::time_point> stalled_since_;
  // Spoolers of ended jobs that have not exited yet.
  std::vector<pid_t> ended_;
  // The failure of an ended job, for the next printed text.
  error::DeviceResult ended_failure_;
};

}  // namespace idm::host
