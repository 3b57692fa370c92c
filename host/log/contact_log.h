// SPDX-License-Identifier: GPL-3.0-or-later
// The contact's ADIF log (--log FILE): opened for appending before anything
// else starts, a header written into a new or empty file at once, and the
// contact appended as one record, in one write, flushed to the disk, when
// the program ends, whichever way and on whichever thread. If that fails,
// the message and the whole record go to standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "host/host.h"
#include "host/log/adif.h"

namespace idm::host {

struct LogOptions {
  std::string path;
  std::string band;  // --band, upper-cased; empty: from the rig's frequency
  std::string mode;  // --mode, upper-cased; empty: from the rig's mode
};

class AdifContactLog : public ContactLog {
 public:
  // Opens (creating) the file; on failure, null and the reason in `error`.
  static std::unique_ptr<AdifContactLog> open(const LogOptions& options, std::int64_t utc_now,
                                              std::string& error);
  ~AdifContactLog() override;

  // Where the times and the rig come from (the rig may be null).
  void connect(std::function<std::int64_t()> utc_now, Rig* rig) {
    utc_now_ = std::move(utc_now);
    rig_ = rig;
  }

  void station(std::string_view my_call, std::string_view other_call, std::string_view other_name) override;
  void count_started(std::int64_t utc) override;
  void finish() override;
  void tell_failure() override;

  // The record as finish() would write it now (no record before station entry).
  std::optional<std::string> record_text();
  // Where a failed write's message and record go (standard error).
  void set_error_output(int fd) { error_fd_ = fd; }

 private:
  AdifContactLog(LogOptions options, int fd) : options_(std::move(options)), fd_(fd) {}
  std::optional<adif::Contact> contact(std::int64_t now);

  const LogOptions options_;
  int fd_ = -1;
  int error_fd_ = 2;
  std::function<std::int64_t()> utc_now_;
  Rig* rig_ = nullptr;
  std::mutex mutex_;
  bool entered_ = false;
  std::string call_, name_, station_call_;
  std::int64_t entered_utc_ = 0;
  std::optional<std::int64_t> time_on_;
  // Held for the whole of finish(): an end on another thread that comes
  // meanwhile waits for the record to be on the disk before the process goes.
  std::mutex finish_mutex_;
  bool finished_ = false;
  std::string failure_;  // the message and the record, not yet told
};

}  // namespace idm::host
