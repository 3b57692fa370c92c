// SPDX-License-Identifier: GPL-3.0-or-later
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
  static constexpr std::int64_t SEQUENCE_TIMEOUT_MS = InputTokenizer::SEQUENCE_TIMEOUT_MS;
  // How long after the queries their answers are looked for, at most.
  static constexpr std::int64_t ANSWERS_LIMIT_MS = 2000;

  InputParser() = default;
  explicit InputParser(KeyMapOptions options) : keys_(std::move(options)) {}

  // The start-up queries went out at `now_ms`, the device attributes last.
  // Until their answer comes (every terminal answers it, and in order) or
  // ANSWERS_LIMIT_MS pass, answers are on their way: CSI 1 ; n R is the
  // cursor position report asked for, not F3 with modifiers (as it is at
  // any other time), and a lone ESC waits as an answer's start would.
  void queries_sent(std::int64_t now_ms);
  bool awaiting_answers() const { return awaiting_; }

  // Bytes that arrived at `now_ms`: what they complete.
  InputEvents feed(std::string_view bytes, std::int64_t now_ms);
  // The time passes: an unfinished sequence whose time is up.
  InputEvents advance(std::int64_t now_ms);
  // When advance() should next be called, while bytes are held back.
  std::optional<std::int64_t> deadline() const;
  std::size_t held() const { return tokenizer_.held(); }

  // The kitty keyboard protocol is in force from now on.
  void set_kitty(bool on) { keys_.set_kitty(on); }

 private:
  InputEvents sort(std::vector<Token>& tokens);
  void give_up_waiting(std::int64_t now_ms);
  void stop_awaiting();

  InputTokenizer tokenizer_;
  KeyMapper keys_;
  std::vector<Token> tokens_;
  bool awaiting_ = false;
  bool cursor_report_awaited_ = false;
  std::int64_t answers_until_ = 0;
};

}  // namespace idm::host
