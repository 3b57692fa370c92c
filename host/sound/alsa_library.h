// SPDX-License-Identifier: GPL-3.0-or-later
// The ALSA library, loaded when sound is first played rather than at program
// start: a countdown that never sounds does not map it at all, and a machine
// without it runs silently.
#pragma once

#include <alsa/asoundlib.h>

namespace idm::host::alsa {

struct Library {
  decltype(&::snd_pcm_open) pcm_open;
  decltype(&::snd_pcm_set_params) pcm_set_params;
  decltype(&::snd_pcm_get_params) pcm_get_params;
  decltype(&::snd_pcm_sw_params_sizeof) pcm_sw_params_sizeof;
  decltype(&::snd_pcm_sw_params_current) pcm_sw_params_current;
  decltype(&::snd_pcm_sw_params_set_start_threshold) pcm_sw_params_set_start_threshold;
  decltype(&::snd_pcm_sw_params) pcm_sw_params;
  decltype(&::snd_pcm_writei) pcm_writei;
  decltype(&::snd_pcm_recover) pcm_recover;
  decltype(&::snd_pcm_delay) pcm_delay;
  decltype(&::snd_pcm_drop) pcm_drop;
  decltype(&::snd_pcm_close) pcm_close;
};

// The loaded library with its error messages silenced, or nullptr when it
// cannot be loaded. Thread-safe; loads once.
const Library* library();

}  // namespace idm::host::alsa
