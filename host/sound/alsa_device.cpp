// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_device.h"

#include <alloca.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/sound/alsa_descriptors.h"

namespace idm::host::alsa {

namespace {
// How long a stop waits for a reader to empty the output pipe.
constexpr int PIPE_EMPTY_WAIT_MS = 500;
constexpr int PIPE_POLL_MS = 10;

bool wait_until_empty(int fd) {
  for (int waited = 0; waited <= PIPE_EMPTY_WAIT_MS; waited += PIPE_POLL_MS) {
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) != 0) return false;
    if (queued == 0) return true;
    poll(nullptr, 0, PIPE_POLL_MS);
  }
  return false;
}
}  // namespace

bool Device::open(std::uint32_t rate, unsigned buffer_us) {
  close();
  lib_ = library();
  if (lib_ == nullptr) return false;
  // The file plugin opens its file when the parameters are set, so the
  // descriptors are looked at after that.
  const std::vector<int> before = open_descriptors();
  if (lib_->pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) {
    pcm_ = nullptr;
    adopt_new_descriptors(before);
    return false;
  }
  const std::size_t size = lib_->pcm_sw_params_sizeof();
  auto* sw = static_cast<snd_pcm_sw_params_t*>(alloca(size));
  std::memset(sw, 0, size);
  snd_pcm_uframes_t buffer = 0, period = 0;
  // Start on the first write, which the clock has already placed.
  const bool ok = lib_->pcm_set_params(pcm_, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1, rate, 1,
                                       buffer_us) >= 0 &&
                  lib_->pcm_sw_params_current(pcm_, sw) >= 0 &&
                  lib_->pcm_sw_params_set_start_threshold(pcm_, sw, 1) >= 0 &&
                  lib_->pcm_sw_params(pcm_, sw) >= 0 && lib_->pcm_get_params(pcm_, &buffer, &period) >= 0 &&
                  buffer > 0;
  pipes_ = adopt_new_descriptors(before);
  if (!ok) {
    close();
    return false;
  }
  buffer_frames_ = static_cast<std::int64_t>(buffer);
  return true;
}

std::int64_t Device::write(std::span<const std::int16_t> frames) {
  if (pcm_ == nullptr) return FAILED;
  // One retry after an underrun or a resume, which the library sets right.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const snd_pcm_sframes_t n = lib_->pcm_writei(pcm_, frames.data(), frames.size());
    if (n >= 0) return n;
    if (n == -EAGAIN) return 0;
    if (lib_->pcm_recover(pcm_, static_cast<int>(n), 1) < 0) break;
  }
  close();
  return FAILED;
}

std::int64_t Device::delay() {
  snd_pcm_sframes_t frames = 0;
  if (pcm_ == nullptr || lib_->pcm_delay(pcm_, &frames) < 0 || frames < 0) return 0;
  return frames;
}

void Device::finish() {
  if (pcm_ == nullptr) return;
  prepare_pipes_for_stop(true);
  stop();
}

void Device::close() {
  if (pcm_ == nullptr) return;
  prepare_pipes_for_stop(false);
  stop();
}

void Device::prepare_pipes_for_stop(bool keep_tail) {
  for (const int fd : pipes_) {
    if (keep_tail && wait_until_empty(fd)) {
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      continue;
    }
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
      dup3(null_fd, fd, O_CLOEXEC);
      ::close(null_fd);
    }
  }
}

void Device::stop() {
  lib_->pcm_drop(pcm_);
  lib_->pcm_close(pcm_);
  pcm_ = nullptr;
  pipes_.clear();
  buffer_frames_ = 0;
}

}  // namespace idm::host::alsa
