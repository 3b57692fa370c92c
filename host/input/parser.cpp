// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/parser.h"

#include <algorithm>

namespace idm::host {

namespace {

// CSI 1 ; n R with n a modifier: what xterm sends for F3 with Shift, Ctrl
// or Alt, and what a cursor position report of row 1 looks like.
bool like_modified_f3(const Token& token, const answer::CursorPosition& position) {
  // A modifier parameter is 1 plus a bitmask, so 2 (Shift) is the least a modified F3 can carry.
  // CSI 1 ; 1 R therefore stays a report.
  return position.row == 1 && position.col >= 2 && !token.params().starts_with('?');
}

}  // namespace

void InputParser::queries_sent(std::int64_t now_ms) {
  awaiting_ = cursor_report_awaited_ = true;
  answers_until_ = now_ms + ANSWERS_LIMIT_MS;
  tokenizer_.set_patient(true);
}

void InputParser::stop_awaiting() {
  awaiting_ = cursor_report_awaited_ = false;
  tokenizer_.set_patient(false);
}

// Runs before the tokenizer is given the time, so that once the limit has passed the short key
// timeout already applies in that same call.
void InputParser::give_up_waiting(std::int64_t now_ms) {
  if (awaiting_ && now_ms >= answers_until_) stop_awaiting();
}

InputEvents InputParser::sort(std::vector<Token>& tokens) {
  InputEvents events;
  for (const Token& token : tokens) {
    auto answer = answer_of(token);
    if (const auto* position = answer ? std::get_if<answer::CursorPosition>(&*answer) : nullptr) {
      if (!cursor_report_awaited_ && like_modified_f3(token, *position))
        answer.reset();
      else
        cursor_report_awaited_ = false;
    }
    // The device attributes are the last answer, so a cursor report that has not come by now is no
    // longer expected either.
    if (answer && std::holds_alternative<answer::DeviceAttributes>(*answer)) stop_awaiting();
    if (answer)
      events.answers.push_back(std::move(*answer));
    else
      keys_.map(token, events.keys);
  }
  // The tokenizer appends to this vector, so tokens left here would be sorted again at the next
  // call.
  tokens.clear();
  return events;
}

InputEvents InputParser::feed(std::string_view bytes, std::int64_t now_ms) {
  give_up_waiting(now_ms);
  tokenizer_.feed(bytes, now_ms, tokens_);
  return sort(tokens_);
}

InputEvents InputParser::advance(std::int64_t now_ms) {
  give_up_waiting(now_ms);
  tokenizer_.advance(now_ms, tokens_);
  return sort(tokens_);
}

std::optional<std::int64_t> InputParser::deadline() const {
  const auto held = tokenizer_.deadline();
  // Patience ends at answers_until_, which can make a held ESC due sooner. With queries at 0 and
  // an ESC at 1500, the tokenizer says 2500 but the Esc key is due at 2000.
  if (held && awaiting_) return std::min(*held, answers_until_);
  return held;
}

}  // namespace idm::host
