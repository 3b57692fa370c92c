// Turns the bytes a terminal sends into PC key transitions. A pure object:
// fed bytes and the passing of time, it emits events, so it is tested by
// tables and fuzzed without a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/key_event.h"

namespace idm::host {

class KeyDecoder {
 public:
  enum class Mode {
    Legacy,  // xterm, VT and Linux console sequences: each key that gives input is a press
    Kitty,   // kitty keyboard protocol, flags 11: presses, repeats and releases of every key
  };
  // Either mode reads the sequences of both: a kitty terminal sends legacy
  // bytes until the flags take effect, and a legacy one may send CSI u.

  // How long a lone ESC waits for the rest of a sequence, in milliseconds.
  static constexpr std::int64_t ESC_TIMEOUT_MS = 25;

  explicit KeyDecoder(Mode mode = Mode::Legacy) : mode_(mode) {}
  void set_mode(Mode mode) { mode_ = mode; }
  Mode mode() const { return mode_; }

  // Feeds bytes that arrived at `now_ms`; returns the transitions they complete.
  std::vector<KeyEvent> feed(std::string_view bytes, std::int64_t now_ms);
  // The time passes: an incomplete sequence older than the timeout is
  // decoded as what it holds (a lone ESC is the Esc key).
  std::vector<KeyEvent> advance(std::int64_t now_ms);
  // When advance() should next be called, if bytes are held back.
  std::optional<std::int64_t> deadline() const;

  // The most bytes of an unfinished sequence held back between calls; a
  // longer one is garbage and is skipped up to its final byte.
  static constexpr std::size_t MAX_HELD = 64;
  std::size_t held() const { return pending_.size(); }
  // The kitty keyboard flags the terminal reported, once, if its answer to
  // the start-up query arrived among the keys.
  std::optional<int> take_kitty_reply() { return std::exchange(kitty_reply_, std::nullopt); }

 private:
  bool waiting() const { return !pending_.empty() || discarding_; }
  bool expired(std::int64_t now_ms) const;

  Mode mode_;
  std::string pending_;
  std::int64_t pending_since_ = 0;
  std::optional<int> kitty_reply_;  // arrival of the held sequence (or of the last skipped byte)
  bool discarding_ = false;         // inside an overlong sequence, skipping to its final byte
};

}  // namespace idm::host
