#include "host/alsa_tone_output.h"

#include <alloca.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "host/alsa_library.h"
#include "host/square_wave.h"

namespace idm::host {

namespace {

// ALSA reports to stderr by default, which would land on the program's
// screen; a missing or failing device is not worth a word.
// Room in the device for several top-ups, so a late wake-up does not run it dry.
constexpr unsigned DEVICE_LATENCY_US = 200'000;
constexpr std::size_t CHUNK_FRAMES = 1024;

// The open playback stream, or nothing when the sound is being dropped.
class Device {
 public:
  explicit Device(std::uint32_t rate) : lib_(alsa::library()) {
    if (!lib_ || lib_->pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
      pcm_ = nullptr;
      return;
    }
    const std::size_t size = lib_->pcm_sw_params_sizeof();
    auto* sw = static_cast<snd_pcm_sw_params_t*>(alloca(size));
    std::memset(sw, 0, size);
    // Start on the first write, which the clock has already placed.
    if (lib_->pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                             DEVICE_LATENCY_US) < 0 ||
        lib_->pcm_sw_params_current(pcm_, sw) < 0 ||
        lib_->pcm_sw_params_set_start_threshold(pcm_, sw, 1) < 0 || lib_->pcm_sw_params(pcm_, sw) < 0) {
      close();
    }
  }
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  explicit operator bool() const { return pcm_ != nullptr; }

  // Frames the device took (0 when it is full); gives up the device when it fails.
  std::size_t write(std::span<const std::int16_t> frames) {
    snd_pcm_sframes_t n = lib_->pcm_writei(pcm_, frames.data(), frames.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (n == -EAGAIN) return 0;
    if (lib_->pcm_recover(pcm_, static_cast<int>(n), 1) < 0) close();
    return 0;
  }

  // Lets what was written play out, then closes.
  void finish() {
    if (!pcm_) return;
    lib_->pcm_nonblock(pcm_, 0);
    lib_->pcm_drain(pcm_);
    close();
  }

  // Closing drops whatever has not played yet.
  void close() {
    if (pcm_) lib_->pcm_close(pcm_);
    pcm_ = nullptr;
  }

 private:
  const alsa::Library* lib_;
  snd_pcm_t* pcm_ = nullptr;
};

}  // namespace

// The segments the sound thread knows of: the run now playing, as a wave,
// and those of later runs, which begin after a break.
class AlsaToneOutput::Schedule {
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

  // Applies the events in order and forgets them.
  void apply(std::vector<Event>& events) {
    for (const Event& e : events) {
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

AlsaToneOutput::AlsaToneOutput(std::function<HwTime()> now) : AlsaToneOutput(std::move(now), Options{}) {}

AlsaToneOutput::AlsaToneOutput(std::function<HwTime()> now, Options options)
    : now_(std::move(now)), options_(options) {
  thread_ = std::thread([this] { sound_thread(); });
}

AlsaToneOutput::~AlsaToneOutput() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void AlsaToneOutput::tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) {
  post({false, start, divisor, periods});
}

void AlsaToneOutput::cut(std::int64_t at) {
  post({true, at, 0, 0});
}

bool AlsaToneOutput::idle() const {
  std::lock_guard lock(mutex_);
  return !busy_ && events_.empty();
}

void AlsaToneOutput::post(const Event& event) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  }
  wake_.notify_one();
}

bool AlsaToneOutput::take(std::vector<Event>& events) {
  std::lock_guard lock(mutex_);
  events.insert(events.end(), events_.begin(), events_.end());
  events_.clear();
  return !stop_;
}

void AlsaToneOutput::nap(HwTime how_long) {
  if (how_long <= 0) return;
  const auto real = std::min<std::chrono::microseconds>(
      std::chrono::microseconds(how_long * 1'000'000 / TIMER_CLOCK_HZ), options_.max_sleep);
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, real, [this] { return stop_ || !events_.empty(); });
}

void AlsaToneOutput::sound_thread() {
  Schedule schedule(options_.rate);
  std::vector<Event> events;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (!schedule.waiting() && events_.empty()) busy_ = false;
      wake_.wait(lock, [&] { return stop_ || !events_.empty() || schedule.waiting(); });
      if (stop_) return;
      events.swap(events_);
      busy_ = true;
    }
    schedule.apply(events);
    if (!schedule.waiting()) continue;
    if (!play(schedule)) return;
    schedule.end_run();
  }
}

bool AlsaToneOutput::play(Schedule& schedule) {
  SquareWave& wave = schedule.begin_run();
  const std::int64_t rate = options_.rate;
  const auto samples_at = [rate](HwTime t) { return t * rate / TIMER_CLOCK_HZ; };
  const auto clocks_of = [rate](std::int64_t n) { return (n * TIMER_CLOCK_HZ + rate - 1) / rate; };

  // Opening may take a while; the run then starts late by that much, and
  // its segments keep their places relative to its start.
  Device device(options_.rate);
  std::optional<HwTime> origin;  // clock time of stream sample 0
  std::int64_t written = 0;
  std::vector<std::int16_t> chunk(CHUNK_FRAMES);
  std::vector<Event> events;
  for (;;) {
    if (!take(events)) return false;
    schedule.apply(events);

    const HwTime t = now_();
    if (!origin) {
      if (t < wave.origin()) {
        nap(wave.origin() - t);
        continue;
      }
      origin = t;
    }
    const HwTime elapsed = t - *origin;
    const std::int64_t end = wave.end();
    // Cut short of what the device already holds: stop at once.
    if (written > end) return true;
    if (written == end && elapsed >= clocks_of(end)) {
      device.finish();
      return true;
    }

    const std::int64_t target = std::min(end, samples_at(elapsed + options_.ahead));
    while (written < target) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(CHUNK_FRAMES, target - written));
      if (!device) {
        written += static_cast<std::int64_t>(n);  // dropped, but time goes on
        continue;
      }
      wave.render(written, std::span(chunk.data(), n));
      const std::size_t took = device.write(std::span<const std::int16_t>(chunk.data(), n));
      written += static_cast<std::int64_t>(took);
      if (took < n) break;
    }

    // Top up when half of the lead has played; when the device is full, retry soon.
    HwTime next =
        written < end ? clocks_of(written) - options_.ahead / 2 - elapsed : clocks_of(end) - elapsed;
    if (written < target) next = std::max(next, options_.ahead / 8);
    nap(next);
  }
}

}  // namespace idm::host
