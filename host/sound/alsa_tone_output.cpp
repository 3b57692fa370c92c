// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_tone_output.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "host/sound/alsa_device.h"
#include "host/sound/square_wave.h"
#include "host/terminal/last_resort.h"

namespace idm::host {

namespace {

constexpr std::size_t CHUNK_FRAMES = 2048;
// A device that is ready this long after its run should have begun is
// given up for the run: the tones would come too late to mean anything.
constexpr HwTime LATE_LIMIT = TIMER_CLOCK_HZ;
// A device that is full and still has not taken samples due to sound this
// long ago is not taking them.
constexpr HwTime STALL_LIMIT = TIMER_CLOCK_HZ / 2;
// The longest wait for the device to play out what it holds when a run ends.
constexpr HwTime PLAY_OUT_LIMIT = TIMER_CLOCK_HZ / 2;

}  // namespace

struct AlsaToneOutput::Event {
  bool is_cut = false;
  std::int64_t start = 0;  // the cut's period for a cut
  std::uint16_t divisor = 0;
  std::uint32_t periods = 0;
};

// What the program thread and the sound thread share. The sound thread
// holds it too, so it stays valid for a thread left behind at the end.
struct AlsaToneOutput::Shared {
  Shared(std::function<HwTime()> clock, Options opts)
      : now(std::move(clock)),
        options(opts),
        pacing(opts.pacing ? opts.pacing : std::make_shared<RealTimePacing>()) {}

  const std::function<HwTime()> now;  // only with `mutex` held and `stop` false
  const Options options;
  const std::shared_ptr<SoundPacing> pacing;

  mutable std::mutex mutex;
  std::condition_variable wake;      // the sound thread waits here
  std::condition_variable finished;  // the end waits here for the thread
  std::vector<Event> events;
  // A run given up: its end, in player periods, as far as it is known.
  std::optional<std::int64_t> silent_until;
  bool thread_started = false;
  bool thread_done = false;
  bool busy = false;  // the sound thread holds a schedule
  bool stop = false;
};

namespace {

// The segments the sound thread knows of: the run now playing, as a wave,
// and those of later runs, which begin after a break.
class Schedule {
 public:
  explicit Schedule(std::uint32_t rate) : rate_(rate) {}

  void tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) {
    if (run_ && !closed_ && later_.empty() && start <= *run_->end_period()) {
      run_->add(start, divisor, periods);
    } else {
      later_.push_back({start, divisor, periods});
    }
  }

  void cut(std::int64_t at) {
    if (run_) {
      run_->cut(at);
      closed_ = true;
    }
    while (!later_.empty() && later_.back().start >= at) later_.pop_back();
    if (!later_.empty() && later_.back().start + later_.back().periods > at) {
      later_.back().periods = static_cast<std::uint32_t>(at - later_.back().start);
    }
  }

  template <class Events>
  void apply(Events& events) {
    for (const auto& e : events) {
      if (e.is_cut)
        cut(e.start);
      else
        tone(e.start, e.divisor, e.periods);
    }
    events.clear();
  }

  bool waiting() const { return !later_.empty(); }

  // The first waiting segment and all that follow it back to back.
  SquareWave& begin_run() {
    const Segment first = later_.front();
    later_.pop_front();
    run_.emplace(rate_, first.start * SquareWave::PERIOD_CLOCKS);
    run_->add(first.start, first.divisor, first.periods);
    closed_ = false;
    while (!later_.empty() && later_.front().start <= *run_->end_period()) {
      run_->add(later_.front().start, later_.front().divisor, later_.front().periods);
      later_.pop_front();
    }
    return *run_;
  }

  // The end of the run now playing, in player periods.
  std::optional<std::int64_t> run_end() const { return run_ ? run_->end_period() : std::nullopt; }
  void end_run() { run_.reset(); }

 private:
  struct Segment {
    std::int64_t start;
    std::uint16_t divisor;
    std::uint32_t periods;
  };

  std::uint32_t rate_;
  std::optional<SquareWave> run_;
  bool closed_ = false;  // cut: the run takes no more segments
  std::deque<Segment> later_;
};

}  // namespace

class AlsaToneOutput::SoundThread {
 public:
  explicit SoundThread(Shared& shared)
      : s_(shared), schedule_(shared.options.rate), chunk_(CHUNK_FRAMES), rate_(shared.options.rate) {}

  void run() {
    pthread_setname_np(pthread_self(), "idm-sound");
    host::last_resort::use_alternate_stack();
    std::vector<Event> events;
    for (;;) {
      {
        std::unique_lock lock(s_.mutex);
        if (!schedule_.waiting() && s_.events.empty()) {
          s_.busy = false;
          wait(lock, [&] { return s_.stop || !s_.events.empty(); });
        }
        if (s_.stop) break;
        events.swap(s_.events);
        s_.busy = true;
      }
      schedule_.apply(events);
      if (schedule_.waiting() && !play()) break;
    }
    device_.close();
    std::lock_guard lock(s_.mutex);
    s_.busy = false;
    s_.thread_done = true;
    s_.pacing->thread_ended();
    s_.finished.notify_all();
  }

 private:
  std::int64_t samples_at(HwTime t) const { return t * rate_ / TIMER_CLOCK_HZ; }
  HwTime clocks_of(std::int64_t n) const { return (n * TIMER_CLOCK_HZ + rate_ - 1) / rate_; }

  // Blocks on the wake-up until `ready`.
  void wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready) {
    if (ready()) return;
    s_.pacing->wait(lock, s_.wake, ready);
  }

  // Applies the events posted so far and reads the clock; nothing once the
  // output is going away.
  std::optional<HwTime> update() {
    std::lock_guard lock(s_.mutex);
    if (s_.stop) return std::nullopt;
    schedule_.apply(s_.events);
    return s_.now();
  }

  // Sleeps until `deadline` on the host clock or until an event comes;
  // false once the output is going away.
  bool nap_until(HwTime deadline) {
    std::unique_lock lock(s_.mutex);
    const std::function<bool()> woken = [&] { return s_.stop || !s_.events.empty(); };
    s_.pacing->wait_until(lock, s_.wake, woken, s_.now, deadline);
    return !s_.stop;
  }

  // The device is given up for the run now playing: it ends in silence, and
  // the tones that continue it are dropped as they come.
  void give_up() {
    device_.close();
    std::lock_guard lock(s_.mutex);
    schedule_.apply(s_.events);
    const std::optional<std::int64_t> end = schedule_.run_end();
    schedule_.end_run();
    if (!schedule_.waiting() && end) s_.silent_until = *end;
  }

  // Plays the schedule's next run to its end; false once the output is
  // going away.
  bool play() {
    SquareWave& wave = schedule_.begin_run();
    std::optional<HwTime> t;
    while ((t = update()) && *t < wave.origin()) {
      if (!nap_until(wave.origin())) return false;
    }
    if (!t) return false;
    if (wave.end() == 0) {  // cut before it began
      schedule_.end_run();
      return true;
    }

    // Opening may take a while; the run then starts late by that much, and
    // its segments keep their places relative to its start.
    const bool opened = device_.open(rate_, s_.options.buffer_us);
    const std::optional<HwTime> ready = update();
    if (!ready) return false;
    if (!opened || *ready - wave.origin() > LATE_LIMIT) {
      give_up();
      return true;
    }
    const HwTime origin = *ready;  // clock time of stream sample 0
    const HwTime lead = std::min(s_.options.ahead, clocks_of(device_.buffer_frames() * 3 / 4));
    std::int64_t written = 0;
    bool played_out = false;
    for (;;) {
      t = update();
      if (!t) return false;
      const HwTime elapsed = *t - origin;
      const std::int64_t end = wave.end();
      // Cut short of what the device already holds: it stops at once.
      if (written > end) {
        device_.close();
        break;
      }
      if (written == end && elapsed >= clocks_of(end)) {
        const std::int64_t held = played_out ? 0 : device_.delay();
        played_out = true;
        if (held == 0) {
          device_.finish();
          break;
        }
        if (!nap_until(*t + std::min(clocks_of(held), PLAY_OUT_LIMIT))) return false;
        continue;
      }
      played_out = false;

      const std::int64_t target = std::min(end, samples_at(elapsed + lead));
      bool full = false;
      while (written < target) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(CHUNK_FRAMES, target - written));
        wave.render(written, std::span(chunk_.data(), n));
        const std::int64_t took = device_.write(std::span<const std::int16_t>(chunk_.data(), n));
        if (took == alsa::Device::FAILED) {
          give_up();
          return true;
        }
        written += took;
        if (took < static_cast<std::int64_t>(n)) {
          full = true;
          break;
        }
      }
      wave.forget_before(written);
      if (full && samples_at(elapsed) - written > samples_at(STALL_LIMIT)) {
        give_up();
        return true;
      }

      // Top up when half of the lead has played; a full device is asked
      // again only after a while.
      HwTime next = written < end ? clocks_of(written) - lead / 2 : clocks_of(end);
      if (full) next = std::max(next, elapsed + lead / 4);
      if (!nap_until(origin + next)) return false;
    }
    schedule_.end_run();
    return true;
  }

  Shared& s_;
  Schedule schedule_;
  alsa::Device device_;
  std::vector<std::int16_t> chunk_;
  const std::int64_t rate_;
};

AlsaToneOutput::AlsaToneOutput(std::function<HwTime()> now) : AlsaToneOutput(std::move(now), Options{}) {}

AlsaToneOutput::AlsaToneOutput(std::function<HwTime()> now, Options options)
    : shared_(std::make_shared<Shared>(std::move(now), options)) {}

AlsaToneOutput::~AlsaToneOutput() {
  std::unique_lock lock(shared_->mutex);
  shared_->stop = true;
  shared_->wake.notify_all();
  if (!thread_.joinable()) return;
  const bool done = shared_->finished.wait_for(lock, END_WAIT, [&] { return shared_->thread_done; });
  lock.unlock();
  // A thread still inside the library is left to the end of the process.
  if (done)
    thread_.join();
  else
    thread_.detach();
}

void AlsaToneOutput::tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) {
  post({false, start, divisor, periods});
}

void AlsaToneOutput::cut(std::int64_t at) {
  post({true, at, 0, 0});
}

bool AlsaToneOutput::idle() const {
  std::lock_guard lock(shared_->mutex);
  return !shared_->busy && shared_->events.empty();
}

void AlsaToneOutput::post(const Event& event) {
  Shared& s = *shared_;
  bool start = false;
  {
    std::lock_guard lock(s.mutex);
    if (s.stop) return;
    if (s.silent_until) {
      // A run given up takes its tones in silence; after a cut or a break,
      // the next tone tries the device again.
      if (!event.is_cut && event.start <= *s.silent_until) {
        s.silent_until = std::max<std::int64_t>(*s.silent_until, event.start + event.periods);
        return;
      }
      s.silent_until.reset();
      if (event.is_cut) return;
    }
    if (event.is_cut && !s.thread_started) return;  // nothing sounds
    s.events.push_back(event);
    start = !s.thread_started;
    s.thread_started = true;
    if (start) s.pacing->thread_started();
  }
  if (start)
    start_thread();
  else
    s.wake.notify_one();
}

void AlsaToneOutput::start_thread() {
  // Signals are the program thread's business; a write into a pipe whose
  // reader went away must not end the program either.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  try {
    thread_ = std::thread([shared = shared_] { SoundThread(*shared).run(); });
  } catch (const std::system_error&) {
    std::lock_guard lock(shared_->mutex);
    shared_->events.clear();
    shared_->thread_started = false;  // the next tone tries again
    shared_->pacing->thread_ended();
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace idm::host
