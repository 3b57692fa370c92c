// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/rig/rig_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/terminal/last_resort.h"

namespace idm::host::rig {

namespace {

// Follows a rig over TCP on a thread of its own and keeps the latest answers in a RigState. run()
// moves from Idle through Connecting to Ready, then between Ready and Waiting as send_round() asks
// and receive() passes parsed answers to take(). Any failure goes through fail(), which closes the
// socket, returns to Idle and sets the time of the next try. Other threads get a copy from state()
// under mutex_; the socket, phase, times and parser belong to the thread, which has to be joined
// before the descriptors are closed.
bool same_mode(const std::array<char, 16>& a, const RigReply& r) {
  return std::string_view(a.data()) == r.mode_name();
}

void copy_mode(std::array<char, 16>& to, std::string_view name) {
  to.fill('\0');
  // At most 15 characters are copied, so a NUL always remains and same_mode() can read the array
  // as a C string.
  std::copy_n(name.begin(), std::min(name.size(), to.size() - 1), to.begin());
}

}  // namespace

std::optional<RigAddress> resolve_rig_address(std::string_view written, std::string& error) {
  if (written.empty()) written = DEFAULT_RIG;
  std::string host, port = "4532";
  if (written.starts_with('[')) {
    const auto close = written.find(']');
    if (close == std::string_view::npos) {
      error = "no closing ']' in '" + std::string(written) + "'";
      return std::nullopt;
    }
    host = std::string(written.substr(1, close - 1));
    std::string_view rest = written.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) {
        error = "expected ':PORT' after ']' in '" + std::string(written) + "'";
        return std::nullopt;
      }
      port = std::string(rest.substr(1));
    }
  } else if (const auto colon = written.rfind(':'); colon != std::string_view::npos) {
    // The last colon divides host from port, so an IPv6 address needs its brackets: "::1" would be
    // read as host ":" and port 1.
    host = std::string(written.substr(0, colon));
    port = std::string(written.substr(colon + 1));
  } else {
    host = std::string(written);
  }
  if (host.empty()) host = "127.0.0.1";
  // Checked before std::stoi, which throws on text without a number or out of range; five digits
  // fit an int.
  const bool digits =
      !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string::npos;
  if (!digits || std::stoi(port) < 1 || std::stoi(port) > 65535) {
    error = "invalid port '" + port + "': a number from 1 to 65535";
    return std::nullopt;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0 || found == nullptr) {
    error = "cannot find the rig's host '" + host + "': " + ::gai_strerror(rc);
    return std::nullopt;
  }
  RigAddress address;
  // The first address found is the one used. It is copied because freeaddrinfo() releases the list
  // it sits in.
  std::memcpy(&address.address, found->ai_addr, found->ai_addrlen);
  address.length = found->ai_addrlen;
  address.text = std::string(written);
  ::freeaddrinfo(found);
  return address;
}

RigClient::RigClient(RigAddress address, std::function<void()> changed, Timing timing)
    : address_(std::move(address)), changed_(std::move(changed)), timing_(timing) {
  stop_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

RigClient::~RigClient() {
  // The thread polls both descriptors, so it must have ended before they are closed.
  stop();
  if (socket_ >= 0) ::close(socket_);
  if (stop_fd_ >= 0) ::close(stop_fd_);
}

void RigClient::start() {
  // A second start while the thread exists does nothing. Nothing reads the stop event back, so a
  // thread started after stop() would return at its first poll.
  if (!thread_.joinable()) thread_ = std::thread(&RigClient::run, this);
}

void RigClient::stop() {
  if (!thread_.joinable()) return;
  const std::uint64_t one = 1;
  // Makes stop_fd_ readable, which wakes poll() at once instead of at its timeout.
  [[maybe_unused]] const ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
}

RigState RigClient::state() {
  std::lock_guard lock(mutex_);
  return state_;
}

std::int64_t RigClient::utc_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void RigClient::run() {
  ::pthread_setname_np(::pthread_self(), "idminder-rig");  // for top and the benchmark
  // A crash on this thread, too, gives the terminal back.
  last_resort::use_alternate_stack();
  next_at_ = Clock::now();  // the first try at once
  for (;;) {
    const auto now = Clock::now();
    // Connecting and Waiting run against a deadline; Idle and Ready wait for the next thing to do.
    const Clock::time_point until =
        phase_ == Phase::Connecting || phase_ == Phase::Waiting ? deadline_ : next_at_;
    // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and a busy loop until
    // the time came. A time already past is clamped to 0.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    const int timeout = static_cast<int>(std::clamp<std::int64_t>(ms, 0, 60'000));
    short events = 0;
    if (phase_ == Phase::Connecting) events = POLLOUT;
    if (phase_ == Phase::Ready || phase_ == Phase::Waiting) events = POLLIN;
    // poll() skips an entry with a negative descriptor, so in Idle only the stop event and the
    // timeout count.
    pollfd fds[2] = {{stop_fd_, POLLIN, 0}, {phase_ == Phase::Idle ? -1 : socket_, events, 0}};
    const int ready = ::poll(fds, 2, timeout);
    // After an interrupted poll, revents are still the zeros set above, so the pass below only
    // checks the times.
    if (ready < 0 && errno != EINTR) return;
    if (fds[0].revents & POLLIN) return;
    const auto at = Clock::now();
    switch (phase_) {
      case Phase::Idle:
        if (at >= next_at_) try_connect(at);
        break;
      case Phase::Connecting:
        if (fds[1].revents != 0) {
          // A non-blocking connect reports success and failure alike as an event on the socket;
          // SO_ERROR tells which it was.
          int err = 0;
          socklen_t len = sizeof err;
          ::getsockopt(socket_, SOL_SOCKET, SO_ERROR, &err, &len);
          if (err == 0)
            connected(at);
          else
            fail(RigState::Link::Unreachable, at);
        } else if (at >= deadline_) {
          fail(RigState::Link::Unreachable, at);
        }
        break;
      case Phase::Ready:
      case Phase::Waiting:
        // When receive() returns false, fail() has already reset the phase and times, so this pass
        // must not go on to judge them.
        if (fds[1].revents != 0 && !receive(at)) break;
        // The phase is read afresh, since receive() may have finished the round or moved the
        // deadline. If the next round is already due, it goes out in this same pass.
        if (phase_ == Phase::Waiting && at >= deadline_)
          fail(RigState::Link::Lost, at);
        else if (phase_ == Phase::Ready && at >= next_at_)
          send_round(at);
        break;
    }
  }
}

void RigClient::try_connect(Clock::time_point now) {
  socket_ = ::socket(address_.address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return fail(RigState::Link::Unreachable, now);
  // The queries are tiny; without TCP_NODELAY the kernel could hold them back to gather more data.
  const int one = 1;
  ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address_.address), address_.length) == 0)
    return connected(now);
  // EINPROGRESS is the normal answer of a non-blocking connect; run() then waits for the outcome
  // until the deadline.
  if (errno != EINPROGRESS) return fail(RigState::Link::Unreachable, now);
  phase_ = Phase::Connecting;
  deadline_ = now + timing_.connect;
}

void RigClient::connected(Clock::time_point now) {
  phase_ = Phase::Ready;
  // The first round is due at once, on the next pass of run().
  next_at_ = now;
  update([](RigState& s) {
    s.link = RigState::Link::Connected;
    // Unavailable outlasts a reconnection, in step with ask_ptt_, which take() clears for good.
    // Any other value is out of date until the rig answers again.
    if (s.ptt != RigState::Ptt::Unavailable) s.ptt = RigState::Ptt::Unknown;
  });
}

void RigClient::fail(RigState::Link why, Clock::time_point now) {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  // Half an answer left from the old connection must not be joined to the first bytes of the next.
  parser_.reset();
  phase_ = Phase::Idle;
  next_at_ = now + timing_.retry;
  const std::int64_t utc = utc_now();
  update([&](RigState& s) {
    // A transmission in progress ends, as far as anyone can tell, here.
    if (s.ptt == RigState::Ptt::Transmit) s.last_tx_end_utc = utc;
    if (s.ptt != RigState::Ptt::Unavailable) s.ptt = RigState::Ptt::Unknown;
    // Tries after a lost connection that find nobody still say it was lost.
    const bool was_lost = s.link == RigState::Link::Lost || s.link == RigState::Link::BadReply;
    if (!(why == RigState::Link::Unreachable && was_lost)) s.link = why;
    s.gave_up = true;
  });
}

void RigClient::send_round(Clock::time_point now) {
  // Built from the query table alone.
  std::array<RigQuery, 3> round{};
  std::size_t count = 0;
  if (ask_ptt_) round[count++] = RigQuery::Ptt;
  round[count++] = RigQuery::Frequency;
  round[count++] = RigQuery::Mode;
  // The query lines of a full round of three have to fit in here together.
  std::array<char, 8> bytes{};
  std::size_t length = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view line = query_line(round[i]);
    std::copy(line.begin(), line.end(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    length += line.size();
  }
  const ssize_t sent = ::send(socket_, bytes.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
  // A partial send counts as a lost connection: the rig would hold a cut-off query, and the
  // answers would no longer match what the parser expects.
  if (sent != static_cast<ssize_t>(length)) return fail(RigState::Link::Lost, now);
  // The answers are matched to the queries by this list, so it has to be in the order they were
  // sent.
  parser_.expect(round.data(), count);
  phase_ = Phase::Waiting;
  round_sent_ = now;
  deadline_ = now + timing_.reply;
}

bool RigClient::receive(Clock::time_point now) {
  char buffer[512];
  const ssize_t n = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
  // Nothing to read yet, or a signal came: the connection stands. A result of 0, handled below,
  // means the other side closed it.
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return true;
  if (n <= 0) {
    fail(RigState::Link::Lost, now);
    return false;
  }
  replies_.clear();
  parser_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), replies_);
  for (const RigReply& reply : replies_) {
    // The answers after a malformed one are dropped along with the connection, as fail() has reset
    // the parser.
    if (reply.status == RigReply::Status::Malformed) {
      fail(RigState::Link::BadReply, now);
      return false;
    }
    take(reply);
    deadline_ = now + timing_.reply;  // each answer in its own second
  }
  if (phase_ == Phase::Waiting && !parser_.awaiting()) {
    phase_ = Phase::Ready;
    // Rounds are spaced from sending to sending. With a round time of 1 s, answers complete after
    // 0.3 s leave 0.7 s to wait; after 1.4 s the next round is due at once.
    next_at_ = std::max(now, round_sent_ + timing_.round);
  }
  return true;
}

void RigClient::take(const RigReply& reply) {
  const bool error = reply.status == RigReply::Status::Error;
  switch (reply.query) {
    case RigQuery::Ptt: {
      if (error && (reply.error == NOT_AVAILABLE || reply.error == NOT_IMPLEMENTED)) {
        // No PTT from this rig: a later "0" would not be the rig's (the
        // dummy rig answers so from its cache), so it is not asked again.
        ask_ptt_ = false;
        update([](RigState& s) { s.ptt = RigState::Ptt::Unavailable; });
        return;
      }
      const std::int64_t utc = utc_now();
      update([&](RigState& s) {
        if (s.ptt == RigState::Ptt::Unavailable) return;
        const bool was = s.ptt == RigState::Ptt::Transmit;
        // With the PTT unreadable, a transmission under way is taken to end now, as it is in
        // fail().
        if (error) {
          if (was) s.last_tx_end_utc = utc;
          s.ptt = RigState::Ptt::Failed;
          return;
        }
        s.ptt = reply.transmitting ? RigState::Ptt::Transmit : RigState::Ptt::Receive;
        // Only the change into transmitting counts: transmit, transmit, receive, transmit makes
        // two. The old count is compared, so first_tx_utc is set once. After a reconnection the
        // PTT was Unknown, so a transmission still going on counts as a new one.
        if (reply.transmitting && !was) {
          if (s.transmissions++ == 0) s.first_tx_utc = utc;
          s.last_tx_start_utc = utc;
        } else if (!reply.transmitting && was) {
          s.last_tx_end_utc = utc;
        }
      });
      return;
    }
    case RigQuery::Frequency:
      if (error) return;
      update([&](RigState& s) {
        s.hz = reply.hz;
        // The contact's frequency follows the rig until the first transmission and then stays:
        // after transmitting on 14.25 MHz, tuning to 7.1 MHz changes hz alone. If none was known
        // by then, the first answer still fills it.
        if (s.transmissions == 0 || s.contact_hz == 0) s.contact_hz = reply.hz;
      });
      return;
    case RigQuery::Mode:
      if (error) return;
      update([&](RigState& s) {
        if (!same_mode(s.mode, reply)) copy_mode(s.mode, reply.mode_name());
        // The same rule as for the frequency, with an empty name meaning that none is known yet.
        if (s.transmissions == 0 || s.contact_mode[0] == '\0') copy_mode(s.contact_mode, reply.mode_name());
      });
      return;
  }
}

}  // namespace idm::host::rig
