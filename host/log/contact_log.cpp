// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/log/contact_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "idminder_version.h"

namespace idm::host {

namespace {

// The whole of `text`, or false.
bool write_all(int fd, std::string_view text) {
  // write() may take only part of the text, so the rest is offered again; a call interrupted by a
  // signal is repeated. Empty text succeeds without a call.
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// fsync where the file can be flushed; a terminal or pipe cannot.
bool flush_to_disk(int fd) {
  return ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
}

}  // namespace

std::unique_ptr<AdifContactLog> AdifContactLog::open(const LogOptions& options, std::int64_t utc_now,
                                                     std::string& error) {
  // O_APPEND puts each write at the file's current end, even if another program has added to it
  // meanwhile. O_NOCTTY keeps a terminal given as the path from becoming the controlling one.
  const int fd = ::open(options.path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    error = "cannot open the log '" + options.path + "': " + std::strerror(errno);
    return nullptr;
  }
  struct stat st {};
  // A file that already has content gets no second header, and a pipe or device gets none at all.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    if (!write_all(fd, adif::header(utc_now, IDMINDER_VERSION)) || !flush_to_disk(fd)) {
      // The message is built before close(), which could change errno.
      error = "cannot write the log '" + options.path + "': " + std::strerror(errno);
      ::close(fd);
      return nullptr;
    }
  }
  // The constructor is private, so make_unique cannot be used. The new object owns fd and closes
  // it in its destructor.
  return std::unique_ptr<AdifContactLog>(new AdifContactLog(options, fd));
}

AdifContactLog::~AdifContactLog() {
  if (fd_ >= 0) ::close(fd_);
}

void AdifContactLog::station(std::string_view my_call, std::string_view other_call,
                             std::string_view other_name) {
  // The clock is called before the lock is taken, so that foreign code does not run under mutex_.
  const std::int64_t now = utc_now_ ? utc_now_() : 0;
  std::lock_guard lock(mutex_);
  call_ = adif::fold_to_ascii(other_call);
  name_ = adif::fold_to_ascii(other_name);
  station_call_ = adif::fold_to_ascii(my_call);
  entered_utc_ = now;
  entered_ = true;
}

void AdifContactLog::count_started(std::int64_t utc) {
  std::lock_guard lock(mutex_);
  // Only the first count sets the start; later ones leave it alone.
  if (!time_on_) time_on_ = utc;
}

std::optional<adif::Contact> AdifContactLog::contact(std::int64_t now) {
  // finish() comes here with finish_mutex_ held, so the order is finish_mutex_, then mutex_. Code
  // holding mutex_ must not take finish_mutex_.
  std::lock_guard lock(mutex_);
  if (!entered_) return std::nullopt;
  adif::Contact c;
  c.call = call_;
  c.name = name_;
  c.station_call = station_call_;
  // Ended before the first count began: from the end of station entry.
  c.time_on = time_on_.value_or(entered_utc_);
  c.time_off = now;
  std::string rig_mode;
  if (rig_ != nullptr) {
    const RigState s = rig_->state();
    // The end of the last transmission, unless one goes on at the end.
    if (s.ptt != RigState::Ptt::Transmit && s.transmissions > 0 && s.last_tx_end_utc >= 0)
      c.time_off = s.last_tx_end_utc;
    c.hz = s.contact_hz;
    rig_mode = std::string(s.contact_mode_name());
  }
  // The last transmission can lie before the first count: an end at 100 with a start at 160
  // becomes 160, so the contact never ends before it begins.
  if (c.time_off < c.time_on) c.time_off = c.time_on;
  if (c.hz > 0)
    if (const auto band = adif::band_of(c.hz)) c.band = std::string(*band);
  // The band given by hand replaces the derived one, while hz stays as the rig reported it.
  if (!options_.band.empty()) c.band = options_.band;
  const adif::Mode mode = adif::mode_of(rig_mode);
  c.mode = std::string(mode.mode);
  c.submode = std::string(mode.submode);
  // A mode given by hand wins; the rig's submode stays only under its own mode.
  if (!options_.mode.empty() && options_.mode != c.mode) {
    c.mode = options_.mode;
    // With the rig on USB the contact has SSB and USB: a given SSB keeps the submode, a given CW
    // drops it.
    c.submode.clear();
  }
  return c;
}

std::optional<std::string> AdifContactLog::record_text() {
  const auto c = contact(utc_now_ ? utc_now_() : 0);
  if (!c) return std::nullopt;
  return adif::record(*c);
}

void AdifContactLog::finish() {
  std::lock_guard lock(finish_mutex_);
  if (finished_) return;
  // Set before the attempt, so a later call neither repeats a failed write nor appends a second
  // record.
  finished_ = true;
  const auto text = record_text();
  if (!text) return;  // ended during station entry: no contact to log
  if (write_all(fd_, *text) && flush_to_disk(fd_)) return;
  failure_ = "idminder: cannot write the log '" + options_.path + "': " + std::strerror(errno) +
             "; the record:\n" + *text;
}

void AdifContactLog::tell_failure() {
  std::lock_guard lock(finish_mutex_);
  if (failure_.empty()) return;
  write_all(error_fd_, failure_);
  // Emptied so that a second call does not print the record again.
  failure_.clear();
}

}  // namespace idm::host
