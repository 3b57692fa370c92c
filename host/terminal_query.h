// Picks the answers to the start-up queries (kitty keyboard flags, cursor
// position report, cursor style, terminal version, palette colours, primary
// device attributes) out of what the terminal
// sends; anything else that arrives meanwhile is typed input.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace idm::host {

struct QueryAnswers {
  std::optional<int> kitty_flags;  // the kitty keyboard protocol is spoken
  std::optional<int> cursor_row, cursor_col;
  std::optional<int> cursor_style;  // the DECSCUSR number of the cursor's shape
  bool device_attributes = false;
  std::string terminal_name;  // the XTVERSION text, e.g. "kitty(0.26.5)"
  // The colour values (e.g. "rgb:aaaa/0000/0000") of the 16 ANSI
  // colours the terminal reported; empty where it did not.
  std::array<std::string, 16> palette;
  std::string input;  // bytes that are no answer, in order
};

class QueryReader {
 public:
  // Returns true once the device attributes answer has arrived; bytes after
  // it are input.
  bool feed(std::string_view bytes);
  // The wait is over: a sequence still incomplete is input.
  void flush();
  const QueryAnswers& answers() const { return answers_; }
  QueryAnswers& answers() { return answers_; }

 private:
  void take(std::string_view sequence);
  void take_string(std::string_view body);
  void take_osc(std::string_view body);

  QueryAnswers answers_;
  std::string pending_;
};

}  // namespace idm::host
