// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_library.h"

#include <dlfcn.h>

namespace idm::host::alsa {

namespace {

// ALSA's own messages must never reach the timer's screen.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

// F is deduced from the pointer passed in, so each address is cast to the type the ALSA header
// declares for it.
template <typename F>
bool bind(void* handle, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(handle, name));
  return function != nullptr;
}

const Library* load() {
  // RTLD_NOW makes unresolved symbols fail here, not at a later call.
  void* handle = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  // Static because library() hands out its address for the rest of the run; the handle stays open
  // because the pointers lead into the mapped library.
  static Library lib;
  decltype(&::snd_lib_error_set_handler) set_error_handler = nullptr;
  // One missing symbol fails the whole load, so callers need not test single pointers.
  const bool ok =
      bind(handle, "snd_pcm_open", lib.pcm_open) && bind(handle, "snd_pcm_set_params", lib.pcm_set_params) &&
      bind(handle, "snd_pcm_get_params", lib.pcm_get_params) &&
      bind(handle, "snd_pcm_sw_params_sizeof", lib.pcm_sw_params_sizeof) &&
      bind(handle, "snd_pcm_sw_params_current", lib.pcm_sw_params_current) &&
      bind(handle, "snd_pcm_sw_params_set_start_threshold", lib.pcm_sw_params_set_start_threshold) &&
      bind(handle, "snd_pcm_sw_params", lib.pcm_sw_params) &&
      bind(handle, "snd_pcm_writei", lib.pcm_writei) && bind(handle, "snd_pcm_recover", lib.pcm_recover) &&
      bind(handle, "snd_pcm_delay", lib.pcm_delay) && bind(handle, "snd_pcm_drop", lib.pcm_drop) &&
      bind(handle, "snd_pcm_close", lib.pcm_close) &&
      bind(handle, "snd_lib_error_set_handler", set_error_handler);
  if (!ok) return nullptr;
  set_error_handler(ignore_alsa_error);
  return &lib;
}

}  // namespace

const Library* library() {
  // A failed load is kept too: later calls get the same nullptr without another try.
  static const Library* const lib = load();
  return lib;
}

}  // namespace idm::host::alsa
