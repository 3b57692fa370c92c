#include "host/input/parser.h"

namespace idm::host {

InputEvents InputParser::sort(std::vector<Token>& tokens) const {
  InputEvents events;
  for (const Token& token : tokens) {
    if (auto answer = answer_of(token))
      events.answers.push_back(std::move(*answer));
    else
      keys_.map(token, events.keys);
  }
  tokens.clear();
  return events;
}

InputEvents InputParser::feed(std::string_view bytes, std::int64_t now_ms) {
  tokenizer_.feed(bytes, now_ms, tokens_);
  return sort(tokens_);
}

InputEvents InputParser::advance(std::int64_t now_ms) {
  tokenizer_.advance(now_ms, tokens_);
  return sort(tokens_);
}

}  // namespace idm::host
