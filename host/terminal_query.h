// Picks the answers to the start-up queries (kitty keyboard flags, cursor
// position report, primary device attributes) out of what the terminal
// sends; anything else that arrives meanwhile is typed input.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace idm::host {

// The queries, sent in one write. The device attributes come last: every
// terminal answers them, so their answer ends the wait.
inline constexpr std::string_view START_QUERIES = "\x1b[?u\x1b[6n\x1b[c";
// The same with a request for the cursor style (DECRQSS of DECSCUSR), so the
// end can give the cursor back in its own shape. Not for the Linux console,
// where ESC P starts a palette change.
inline constexpr std::string_view START_QUERIES_WITH_CURSOR = "\x1b[?u\x1b[6n\x1bP$q q\x1b\\\x1b[c";

struct QueryAnswers {
  std::optional<int> kitty_flags;  // the kitty keyboard protocol is spoken
  std::optional<int> cursor_row, cursor_col;
  std::optional<int> cursor_style;  // the DECSCUSR number of the cursor's shape
  bool device_attributes = false;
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

  QueryAnswers answers_;
  std::string pending_;
};

}  // namespace idm::host
