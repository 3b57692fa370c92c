// SPDX-License-Identifier: GPL-3.0-or-later
// Random terminal input, keys and answers, in random pieces at random
// times. Checks that the parser holds back little, that how the bytes are
// split does not change what they give, and that nothing is left once the
// time has passed.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/input/parser.h"

namespace {

using idm::host::InputEvents;
using idm::host::InputParser;
using idm::host::InputTokenizer;
using idm::host::KeyEvent;
using idm::host::KeyMapOptions;
using idm::host::TerminalFamily;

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

void check_parser(const InputParser& p) {
  check(p.held() <= InputTokenizer::MAX_STRING);
  if (p.held() > 0) check(p.deadline().has_value());
}

void check_events(const InputEvents& events) {
  for (const KeyEvent& e : events.keys) {
    check(!(e.release && e.repeat));
    check(!e.release || e.ch == 0);
  }
}

void append(InputEvents& to, const InputEvents& from) {
  check_events(from);
  to.keys.insert(to.keys.end(), from.keys.begin(), from.keys.end());
  to.answers.insert(to.answers.end(), from.answers.begin(), from.answers.end());
}

// Feeds `input` in random pieces, all at time 0, then lets the timeout pass.
InputEvents split_at_one_time(const KeyMapOptions& options, bool queries, std::string_view input, Rng& rng,
                              std::size_t max_piece) {
  InputParser p(options);
  if (queries) p.queries_sent(0);
  InputEvents got;
  while (!input.empty()) {
    const std::size_t n = 1 + rng.below(static_cast<std::uint32_t>(max_piece));
    const std::size_t take = n < input.size() ? n : input.size();
    append(got, p.feed(input.substr(0, take), 0));
    check_parser(p);
    input.remove_prefix(take);
  }
  append(got, p.advance(InputParser::SEQUENCE_TIMEOUT_MS));
  check(p.held() == 0 && !p.deadline());
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  KeyMapOptions options;
  options.kitty = (data[0] & 1) != 0;
  constexpr TerminalFamily FAMILIES[] = {TerminalFamily::Other, TerminalFamily::St, TerminalFamily::Alacritty,
                                         TerminalFamily::Tmux};
  options.family = FAMILIES[(data[0] >> 1) & 3];
  // With the start-up answers awaited at time 0, or not.
  const bool queries = (data[0] & 16) != 0;
  if ((data[0] & 8) != 0) options.terminfo.emplace("\x1b\t", KeyEvent{.make = 0x0F, .shift = true});
  const std::uint32_t seed =
      (std::uint32_t(data[1]) << 24 | std::uint32_t(data[2]) << 16 | std::uint32_t(data[3]) << 8 | data[4]) |
      1;
  const std::string_view input(reinterpret_cast<const char*>(data + 5), size - 5);

  // Random pieces at random times, with advance() now and then.
  {
    Rng rng{seed};
    InputParser p(options);
    if (queries) p.queries_sent(0);
    std::int64_t now = 0;
    std::string_view rest = input;
    while (!rest.empty()) {
      const std::size_t n = 1 + rng.below(24);
      const std::size_t take = n < rest.size() ? n : rest.size();
      check_events(p.feed(rest.substr(0, take), now));
      check_parser(p);
      rest.remove_prefix(take);
      // Mostly a key's gaps, now and then a slow answer's.
      now += rng.below(4) == 0 ? rng.below(2 * InputParser::SEQUENCE_TIMEOUT_MS)
                               : rng.below(2 * InputParser::ESC_TIMEOUT_MS);
      if (rng.below(4) == 0) {
        check_events(p.advance(now));
        check_parser(p);
      }
    }
    // Past the answers' limit and a begun sequence's timeout, nothing is held.
    check_events(p.advance(now + InputParser::ANSWERS_LIMIT_MS + InputParser::SEQUENCE_TIMEOUT_MS));
    check(p.held() == 0 && !p.deadline());
  }

  // Within the timeout, the split does not matter.
  Rng rng{seed ^ 0x9E3779B9u};
  const InputEvents whole = split_at_one_time(options, queries, input, rng, input.size() + 1);
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}}) {
    const InputEvents split = split_at_one_time(options, queries, input, rng, piece);
    check(split.keys == whole.keys && split.answers == whole.answers);
  }
  return 0;
}
