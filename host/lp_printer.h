// Printer echo to the system's default print queue through the CUPS client
// `lp`: one print job from echo on to echo off or program end.
#pragma once

#include <sys/types.h>

#include <string>

#include "host/host.h"

namespace idm::host {

class LpPrinter : public Printer {
 public:
  // `command` is the spooler client, run directly (never through a shell).
  explicit LpPrinter(std::string command = "lp") : command_(std::move(command)) {}
  ~LpPrinter() override { close(); }

  int write(std::uint8_t byte) override;
  void close() override;

 private:
  int start_job();
  int flush();
  int job_status();

  std::string command_;
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string pending_;
};

}  // namespace idm::host
