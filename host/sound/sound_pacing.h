// SPDX-License-Identifier: GPL-3.0-or-later
// How the sound thread waits: for the next event, or until a time on the
// host clock. The program's pacing follows real time; a test gives its own,
// on a clock that moves only when the test moves it.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "host/host.h"

namespace idm::host {

class SoundPacing {
 public:
  virtual ~SoundPacing() = default;
  // A sound thread is started / has ended; both with the output's mutex held.
  virtual void thread_started() {}
  virtual void thread_ended() {}
  // Both with `lock` held on the output's mutex, under which `wake` is
  // notified of every event. Returns once `woken` holds ...
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                    const std::function<bool()>& woken) = 0;
  // ... or once `now` has reached `deadline`.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                          const std::function<bool()>& woken, const std::function<HwTime()>& now,
                          HwTime deadline) = 0;
};

// The host clock runs with real time.
class RealTimePacing : public SoundPacing {
 public:
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
            const std::function<bool()>& woken) override {
    wake.wait(lock, woken);
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  const std::function<bool()>& woken, const std::function<HwTime()>& now,
                  HwTime deadline) override {
    if (woken()) return;
    const HwTime t = now();
    if (t >= deadline) return;
    // Rounded up: a wake-up just short of the deadline would be wasted.
    const std::chrono::microseconds real((deadline - t) * 1'000'000 / TIMER_CLOCK_HZ + 1);
    wake.wait_for(lock, real, woken);
  }
};

}  // namespace idm::host
