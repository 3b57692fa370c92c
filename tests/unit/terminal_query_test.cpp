/*
 * Feeds terminal input to a QueryReader in chosen pieces and checks how it parts the answers to
 * queries from the keys typed meanwhile. Each case gets a fresh reader, passes its reads to feed()
 * in order, calls flush() once and then looks at answers(). Recognised answers fill the optional
 * fields, and the other bytes come out in `input` in the order they arrived.
 */
#include "host/terminal_query.h"

#include <gtest/gtest.h>

#include <vector>

namespace idm::host {
namespace {

TEST(QueryReader, PicksAnswersFromInput) {
  struct Case {
    const char* what;
    std::vector<std::string> reads;
    bool answered;
    // Empty means no such answer came, which differs from 0: a terminal that answers with keyboard
    // flags 0 still knows the protocol.
    std::optional<int> kitty, row, col;
    std::string input;
  } cases[] = {
      {"kitty terminal", {"\x1b[?0u\x1b[12;5R\x1b[?62;c"}, true, 0, 12, 5, ""},
      {"legacy terminal", {"\x1b[3;1R\x1b[?1;2c"}, true, {}, 3, 1, ""},
      {"keys typed meanwhile",
       {"a\x1b[?0u", "b", "\x1b[5;5R\x1bOP\x1b[?62c", "x"},
       true,
       0,
       5,
       5,
       "ab\x1bOPx"},
      {"answers split across reads", {"\x1b[", "?1", "5u\x1b[1;8", "0R\x1b[?6", "2c"}, true, 15, 1, 80, ""},
      {"bytes after the answer", {"\x1b[?62cq\x1b["}, true, {}, {}, {}, "q\x1b["},
      {"no answer at all", {}, false, {}, {}, {}, ""},
      {"incomplete when the wait ends", {"z\x1b[2"}, false, {}, {}, {}, "z\x1b[2"},
      {"broken off sequence", {"\x1b[1;2\x1b[?62c"}, true, {}, {}, {}, "\x1b[1;2"},
      {"other sequences are keys", {"\x1b[A\x1b[1;5P\x1b[?62c"}, true, {}, {}, {}, "\x1b[A\x1b[1;5P"},
      {"lone ESC then answer", {"\x1b", "\x1b[?62c"}, true, {}, {}, {}, "\x1b"},
  };
  for (const Case& c : cases) {
    QueryReader reader;
    bool answered = false;
    // Only the last result is kept, so feed() has to go on returning true after the device
    // attributes came, as with the "x" read after them.
    for (const std::string& bytes : c.reads) answered = reader.feed(bytes);
    // Hands over a sequence still incomplete when the wait ends: "z\x1b[2" comes out whole as
    // input.
    reader.flush();
    const QueryAnswers& a = reader.answers();
    EXPECT_EQ(answered, c.answered) << c.what;
    EXPECT_EQ(a.device_attributes, c.answered) << c.what;
    EXPECT_EQ(a.kitty_flags, c.kitty) << c.what;
    EXPECT_EQ(a.cursor_row, c.row) << c.what;
    EXPECT_EQ(a.cursor_col, c.col) << c.what;
    EXPECT_EQ(a.input, c.input) << c.what;
  }
}

}  // namespace
}  // namespace idm::host

namespace idm::host {
namespace {

TEST(QueryReader, CursorStyleAnswer) {
  const std::pair<std::vector<std::string>, std::optional<int>> cases[] = {
      {{"\x1bP1$r2 q\x1b\\\x1b[?62c"}, 2},
      {{"\x1bP1$r", "6 q\x1b", "\\\x1b[?1;2c"}, 6},    // split reads
      {{"\x1bP0$r\x1b\\\x1b[?62c"}, std::nullopt},     // the terminal refused the request
      {{"\x1bP1$r9 q\x1b\\\x1b[?62c"}, std::nullopt},  // no such shape
      {{"\x1b[?62c"}, std::nullopt},
  };
  for (const auto& [reads, style] : cases) {
    QueryReader reader;
    for (const std::string& bytes : reads) reader.feed(bytes);
    reader.flush();
    EXPECT_EQ(reader.answers().cursor_style, style) << reads[0];
    EXPECT_TRUE(reader.answers().device_attributes);
    // Refused and out-of-range style answers are swallowed too, not passed on as keys.
    EXPECT_EQ(reader.answers().input, "");
  }
}

}  // namespace
}  // namespace idm::host
