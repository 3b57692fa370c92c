// SPDX-License-Identifier: GPL-3.0-or-later
// ALSA's default playback device as the sound thread uses it: 16-bit mono,
// non-blocking, with a deep buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/sound/alsa_library.h"

namespace idm::host::alsa {

class Device {
 public:
  // What write() reports besides a count of frames.
  static constexpr std::int64_t FAILED = -1;

  Device() = default;
  ~Device() { close(); }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens and sets up the device for `rate` frames a second with room for
  // about `buffer_us` of sound; false when there is none or it cannot be set
  // up. May block for as long as the library does (a file plugin's pipe
  // that no one has opened for reading blocks its open).
  bool open(std::uint32_t rate, unsigned buffer_us);
  // Frames the device holds when full.
  std::int64_t buffer_frames() const { return buffer_frames_; }

  // Frames the device took, 0 when it is full, FAILED when it failed (it is
  // closed then). Never blocks on the device.
  std::int64_t write(std::span<const std::int16_t> frames);
  // Frames written but not played yet (0 when the device cannot tell).
  std::int64_t delay();
  // Closes after the end of the sound: an output pipe gets what the
  // library still holds, if its reader keeps up (within a bound).
  void finish();
  // Drops whatever has not played yet and closes at once.
  void close();

 private:
  // The library stops by writing out what it holds into its output pipe,
  // and aborts the process when that write fails: before it stops, each
  // pipe either has been read empty, and takes the rest in blocking writes,
  // or is pointed at /dev/null.
  void prepare_pipes_for_stop(bool keep_tail);
  void stop();

  std::vector<int> pipes_;  // output pipes the library opened, non-blocking
  const Library* lib_ = nullptr;
  snd_pcm_t* pcm_ = nullptr;
  std::int64_t buffer_frames_ = 0;
};

}  // namespace idm::host::alsa
