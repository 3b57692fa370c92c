// Random terminal input in random pieces at random times. Checks that the
// decoder holds back little, that how the bytes are split does not change
// what they decode to, and that nothing is left once the time has passed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/key_decoder.h"

namespace {

using idm::host::KeyDecoder;
using idm::host::KeyEvent;

struct Rng {
  std::uint32_t state;
  std::uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  std::uint32_t below(std::uint32_t n) { return next() % n; }
};

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void check_decoder(const KeyDecoder& d) {
  check(d.held() <= KeyDecoder::MAX_HELD);
  if (d.held() > 0) check(d.deadline().has_value());
}

void check_events(const std::vector<KeyEvent>& events) {
  for (const KeyEvent& e : events) {
    check(!(e.release && e.repeat));
    check(!e.release || e.ch == 0);
  }
}

void append(std::vector<KeyEvent>& to, const std::vector<KeyEvent>& from) {
  check_events(from);
  to.insert(to.end(), from.begin(), from.end());
}

// Feeds `input` in random pieces, all at time `t`, then lets the timeout pass.
std::vector<KeyEvent> split_at_one_time(KeyDecoder::Mode mode, std::string_view input, Rng& rng,
                                        std::size_t max_piece) {
  KeyDecoder d(mode);
  std::vector<KeyEvent> got;
  while (!input.empty()) {
    const std::size_t n = 1 + rng.below(static_cast<std::uint32_t>(max_piece));
    const std::size_t take = n < input.size() ? n : input.size();
    append(got, d.feed(input.substr(0, take), 0));
    check_decoder(d);
    input.remove_prefix(take);
  }
  append(got, d.advance(KeyDecoder::ESC_TIMEOUT_MS));
  check(d.held() == 0 && !d.deadline());
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const auto mode = (data[0] & 1) ? KeyDecoder::Mode::Kitty : KeyDecoder::Mode::Legacy;
  const std::uint32_t seed =
      (std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 8 | data[4]) |
      1;
  const std::string_view input(reinterpret_cast<const char*>(data + 5), size - 5);

  // Random pieces at random times, with advance() now and then.
  {
    Rng rng{seed};
    KeyDecoder d(mode);
    std::int64_t now = 0;
    std::string_view rest = input;
    while (!rest.empty()) {
      const std::size_t n = 1 + rng.below(24);
      const std::size_t take = n < rest.size() ? n : rest.size();
      check_events(d.feed(rest.substr(0, take), now));
      check_decoder(d);
      rest.remove_prefix(take);
      now += rng.below(2 * KeyDecoder::ESC_TIMEOUT_MS);
      if (rng.below(4) == 0) {
        check_events(d.advance(now));
        check_decoder(d);
      }
    }
    check_events(d.advance(now + KeyDecoder::ESC_TIMEOUT_MS));
    check(d.held() == 0 && !d.deadline());
  }

  // Within the timeout, the split does not matter.
  Rng rng{seed ^ 0x9E3779B9u};
  const std::vector<KeyEvent> whole = split_at_one_time(mode, input, rng, input.size() + 1);
  check(split_at_one_time(mode, input, rng, 1) == whole);
  check(split_at_one_time(mode, input, rng, 7) == whole);
  return 0;
}
