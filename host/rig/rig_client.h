// SPDX-License-Identifier: GPL-3.0-or-later
// The connection to Hamlib's rigctld: one persistent TCP connection, opened
// without blocking, on a thread of its own that sleeps in poll(). About four
// times a second it asks the three reads of the one query table (PTT,
// frequency, mode) and keeps what the answers say in a RigState that any
// thread may copy. No answer within a second, a broken connection or an
// answer outside the protocol drops the connection; it is tried again every
// few seconds.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "host/host.h"
#include "host/rig/rig_reply.h"

namespace idm::host::rig {

// A numeric address to connect to, as resolved from HOST:PORT.
struct RigAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
  std::string text;  // as the user wrote it, for the status line
};

// HOST:PORT, [IPV6]:PORT, HOST or empty (127.0.0.1:4532, rigctld's own
// default), resolved once before anything else starts. Empty on failure,
// with the reason in `error`.
inline constexpr std::string_view DEFAULT_RIG = "127.0.0.1:4532";
std::optional<RigAddress> resolve_rig_address(std::string_view written, std::string& error);

class RigClient : public Rig {
 public:
  struct Timing {
    std::chrono::milliseconds round{250};     // from one round of reads to the next
    std::chrono::milliseconds reply{1000};    // longest wait for an answer
    std::chrono::milliseconds connect{1000};  // longest wait for a connection
    std::chrono::milliseconds retry{3000};    // between tries after a failure
  };

  // `changed` runs on the rig's thread whenever the state changes.
  RigClient(RigAddress address, std::function<void()> changed, Timing timing);
  RigClient(RigAddress address, std::function<void()> changed)
      : RigClient(std::move(address), std::move(changed), Timing{}) {}
  ~RigClient() override;
  RigClient(const RigClient&) = delete;
  RigClient& operator=(const RigClient&) = delete;

  void start();
  void stop();

  RigState state() override;
  std::string_view address() const override { return address_.text; }

 private:
  enum class Phase : std::uint8_t { Idle, Connecting, Ready, Waiting };
  using Clock = std::chrono::steady_clock;

  void run();
  void try_connect(Clock::time_point now);
  void connected(Clock::time_point now);
  void fail(RigState::Link why, Clock::time_point now);
  void send_round(Clock::time_point now);
  bool receive(Clock::time_point now);  // false: the connection is gone
  void take(const RigReply& reply);
  // Changes the state under the lock; tells the program if anything changed.
  template <typename Change>
  void update(const Change& change) {
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      RigState before = state_;
      change(state_);
      changed = !(before == state_);
      if (changed) ++state_.version;
    }
    if (changed && changed_) changed_();
  }
  static std::int64_t utc_now();

  RigAddress address_;
  std::function<void()> changed_;
  Timing timing_;
  std::thread thread_;
  int stop_fd_ = -1;
  int socket_ = -1;
  Phase phase_ = Phase::Idle;
  Clock::time_point next_at_{};   // next try (Idle) or next round (Ready)
  Clock::time_point deadline_{};  // Connecting and Waiting
  Clock::time_point round_sent_{};
  bool ask_ptt_ = true;
  ReplyParser parser_;
  std::vector<RigReply> replies_;

  std::mutex mutex_;
  RigState state_;
};

}  // namespace idm::host::rig
