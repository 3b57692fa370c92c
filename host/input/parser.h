// Everything the terminal sends, in one place: the tokenizer splits the
// bytes, and each token is an answer to a start-up query, key transitions,
// or nothing. A pure object fed bytes and the passing of time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "host/input/answers.h"
#include "host/input/key_mapper.h"
#include "host/input/tokenizer.h"
#include "host/key_event.h"

namespace idm::host {

struct InputEvents {
  std::vector<KeyEvent> keys;
  std::vector<Answer> answers;
  bool empty() const { return keys.empty() && answers.empty(); }
};

class InputParser {
 public:
  static constexpr std::int64_t ESC_TIMEOUT_MS = InputTokenizer::ESC_TIMEOUT_MS;

  InputParser() = default;
  explicit InputParser(KeyMapOptions options) : keys_(std::move(options)) {}

  // Bytes that arrived at `now_ms`: what they complete.
  InputEvents feed(std::string_view bytes, std::int64_t now_ms);
  // The time passes: an unfinished sequence whose time is up.
  InputEvents advance(std::int64_t now_ms);
  // When advance() should next be called, while bytes are held back.
  std::optional<std::int64_t> deadline() const { return tokenizer_.deadline(); }
  std::size_t held() const { return tokenizer_.held(); }

  // The kitty keyboard protocol is in force from now on.
  void set_kitty(bool on) { keys_.set_kitty(on); }

 private:
  InputEvents sort(std::vector<Token>& tokens) const;

  InputTokenizer tokenizer_;
  KeyMapper keys_;
  std::vector<Token> tokens_;
};

}  // namespace idm::host
