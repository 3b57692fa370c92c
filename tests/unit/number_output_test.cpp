// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/number_output.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace idm::console {
namespace {

// ---------------------------------------------------------------------------
// Decimal expansion and digit rounding

TEST(DecimalExpansion, ExactValueRoundedTo16Digits) {
  // An expansion is a sign, a run of digits without trailing zeros, and a power of ten that
  // applies to the digits read as a whole number. So 568.0f / 60.0f is 9466666221618652 times 10
  // to the -15, and 1e7f is a lone 1 with exponent 7. Negative zero takes the blank sign, the same
  // as plain zero.
  struct Case {
    float value;
    DecimalExpansion expected;
  };
  const Case cases[] = {
      {0.0f, {' ', "0", 0}},
      {-0.0f, {' ', "0", 0}},
      {568.0f, {' ', "568", 0}},
      {-0.5f, {'-', "5", -1}},
      {1e7f, {' ', "1", 7}},
      // 0.28499999642372131347... : the 17th digit (4) rounds down.
      {0.285f, {' ', "2849999964237213", -16}},
      // 9.46666622161865234375: the 17th digit (2) rounds down.
      {568.0f / 60.0f, {' ', "9466666221618652", -15}},
      // 0.3000000119209289550...: the 17th digit (5...) rounds up.
      {0.3f, {' ', "300000011920929", -15}},
      // The smallest single, 1.4012984643248170709e-45.
      {std::numeric_limits<float>::denorm_min(), {' ', "1401298464324817", -60}},
  };
  for (const Case& c : cases) EXPECT_EQ(expand_decimal(c.value), c.expected) << c.value;
}

TEST(DecimalExpansion, RoundingOnlyLooksAtTheFirstDroppedDigit) {
  // k is how many leading digits stay, and the exponent grows by one for each digit dropped. With
  // 9996e-3 and k = 3, 999 is kept, the 6 carries it to 1000e-2, and stripping the zeros leaves
  // 1e1. With k = 0 no digit stays, yet the first one still decides: 6e-3 becomes 1e-2, while 4e-3
  // becomes zero with its exponent reset to 0.
  struct Case {
    DecimalExpansion in;
    int k;
    DecimalExpansion out;
  };
  const Case cases[] = {
      {{' ', "12345", 0}, 5, {' ', "12345", 0}},   {{' ', "12345", 0}, 9, {' ', "12345", 0}},
      {{' ', "12345", 0}, 4, {' ', "1235", 1}},     // a tie goes away from zero
      {{'-', "12345", 0}, 4, {'-', "1235", 1}},     // on either side of zero
      {{' ', "1234999", -3}, 4, {' ', "1235", 0}},  // only 9 decides, not 999
      {{' ', "12349", -3}, 3, {' ', "123", -1}},    // 4 decides, the 9 is ignored
      {{' ', "10049", 0}, 3, {' ', "1", 4}},        // trailing zeros drop
      {{' ', "9996", -3}, 3, {' ', "1", 1}},        // carry through all 9s
      {{' ', "6", -3}, 0, {' ', "1", -2}},          // 0.006 to 2 places: 0.01
      {{' ', "4", -3}, 0, {' ', "0", 0}},           // 0.004 to 2 places: zero
      {{'-', "4", -3}, 0, {'-', "0", 0}},           // the sign stays
      {{' ', "0", 0}, 0, {' ', "0", 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(round_significant(c.in, c.k), c.out)
        << c.in.digits.view() << "e" << c.in.exponent << " k=" << c.k;
}

// ---------------------------------------------------------------------------
// Free form

TEST(FormatNumber, FreeFormTable) {
  // Free form shows at most seven significant digits, puts a blank or a minus first, and writes no
  // 0 before the point. The choice of the E form depends on the digits needed: .0000001 fits in
  // seven places, but 0.01234567 would need eight and so becomes 1.234567E-02. Above one, 1234567
  // is still written out and 12345678 is not.
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {568.0f, " 568"},
      {0.0f, " 0"},
      {-0.0f, " 0"},
      {-1.0f, "-1"},
      {568.0f / 60.0f, " 9.466666"},
      {0.5f, " .5"},
      {-0.5f, "-.5"},
      {1.0f / 3.0f, " .3333333"},
      {2.0f / 3.0f, " .6666667"},
      {123.456f, " 123.456"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {10000000.0f, " 1E+07"},
      {0.1234567f, " .1234567"},
      {0.01234567f, " 1.234567E-02"},
      {0.0000001f, " .0000001"},
      {0.00000001f, " 1E-08"},
      // Beyond the table: the ends of the single range, trailing zeros
      // before the point, and a 16-digit expansion whose 8th digit decides.
      {std::numeric_limits<float>::max(), " 3.402823E+38"},
      {-std::numeric_limits<float>::denorm_min(), "-1.401298E-45"},
      {1200000.0f, " 1200000"},
      {0.3f, " .3"},
      {99.0f, " 99"},
      {9.0f, " 9"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// ---------------------------------------------------------------------------
// Fields

TEST(FormatField, SystemFieldTable) {
  // The field is four characters wide, and a text that needs more is written in full behind a %
  // sign. A minus uses up the single integer position, which is why -1/60 gives -.02 without a 0,
  // and -1 already overflows. The stored single is what gets rounded: 0.125 is an exact tie and
  // goes up to 0.13, whereas 9.995f lies just below its decimal and gives 9.99.
  struct Case {
    float value;
    const char* text;
  };
  // The E form begins when the digits before the point, plus any minus, exceed the integer
  // positions by five. 99999.99 is four over and stays in fixed form; 123456 is five over, and so
  // is -10000 because its sign counts.
  const Case cases[] = {
      {568.0f / 60.0f, "9.47"},
      {0.5f, "0.50"},
      {1.0f / 60.0f, "0.02"},
      {0.0f, "0.00"},
      {-0.0f, "0.00"},
      {-1.0f / 60.0f, "-.02"},
      {-0.004f, "-.00"},
      {0.125f, "0.13"},
      {0.285f, "0.28"},
      {9.995f, "9.99"},
      {9.996f, "%10.00"},
      {12.5f, "%12.50"},
      {-1.0f, "%-1.00"},
      {99999.99f, "%99999.99"},
      {123456.0f, "%0.12E+06"},
      {123456.7f, "%0.12E+06"},
      {-123456.0f, "%-.12E+06"},
      {-10000.0f, "%-.10E+05"},
      // Rounding at the last place with nothing kept, and a value wholly
      // below the last place.
      {0.006f, "0.01"},
      {0.004f, "0.00"},
      {0.0001f, "0.00"},
      {-0.0001f, "-.00"},
      {-0.006f, "-.01"},
  };
  // One integer position, a point and two decimals: the parsed equivalent of "#.##". Each case
  // goes through both the field formatter and the template scan, so the two cannot drift apart.
  const TemplateField field{1, true, 2};
  for (const Case& c : cases) {
    EXPECT_EQ(format_field(field, c.value), c.text) << c.value;
    EXPECT_EQ(format_using("#.##", c.value).text, c.text) << c.value;
  }
}

TEST(FormatField, OtherShapes) {
  struct Case {
    const char* tmpl;
    float value;
    const char* text;
  };
  // In the E form one integer position is set aside for the sign and the rest hold mantissa
  // digits: "##.##" leaves one, giving 1.23E+06, and "###" leaves two, giving 12E+06. For a
  // positive value the set-aside position shows as a blank after the %. Values that fit are padded
  // on the left to the full width of the field.
  const Case cases[] = {
      {"###", 5.0f, "  5"},
      {"###", -5.0f, " -5"},
      {"##", 12.5f, "13"},
      {"##", 0.4f, " 0"},
      {"#", 0.0f, "0"},
      {"##.##", 0.5f, " 0.50"},
      {"##.##", -0.5f, "-0.50"},  // the lone 0 takes the fill after the sign
      {"###.#", -0.25f, " -0.3"},
      {".##", 0.5f, ".50"},  // no integer position: no room for a 0
      {".##", 1.5f, "%1.50"},
      {".##", -0.5f, "%-.50"},
      {"#.", 3.0f, "3."},
      {"#.", 0.4f, "0."},
      {"##.##", 123456.0f, "%123456.00"},   // 4 positions over
      {"##.##", 1234567.0f, "% 1.23E+06"},  // 5 over: mantissa of 1 digit
      {"##.##", -1234567.0f, "%-1.23E+06"},
      {"###", 12345678.0f, "% 12E+06"},
      {"########################", 1.0f, "                       1"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(format_using(c.tmpl, c.value).text, c.text) << c.tmpl << " " << c.value;
}

// ---------------------------------------------------------------------------
// Template scan

TEST(FormatUsing, LiteralTextAroundTheField) {
  struct Case {
    const char* tmpl;
    float value;
    const char* text;
  };
  // About 9.4666662, which the two-decimal field shows as 9.47.
  const float minutes = 568.0f / 60.0f;
  const Case cases[] = {
      {" MINUTES UNTIL ID: #.## ", minutes, " MINUTES UNTIL ID: 9.47 "},
      {"a.b #.## c.d", minutes, "a.b 9.47 c.d"},      // a point without # after it is literal
      {"x.##y", 0.25f, "x.25y"},                      // a point before # starts the field
      {"#.##.##", minutes, "9.47"},                   // a second point ends the field and starts another
      {"#.## and #.##, more", minutes, "9.47 and "},  // the second field and all after it are left out
      {"= #.##", minutes, "= 9.47"},
  };
  for (const Case& c : cases) {
    const UsingText out = format_using(c.tmpl, c.value);
    EXPECT_EQ(out.text, c.text) << c.tmpl;
    EXPECT_FALSE(out.error) << c.tmpl;
  }
}

TEST(FormatUsing, TemplateErrors) {
  // Two things count as errors: a template with no field at all, and a field longer than 24
  // characters. In the first case the whole template is still returned as text; in the second,
  // only what stands before the field, so " cd" never appears.
  struct Case {
    std::string tmpl;
    std::string text;  // what comes out before the error
  };
  const Case cases[] = {
      {"", ""},
      {"NO FIELD HERE.", "NO FIELD HERE."},
      {"ab " + std::string(25, '#') + " cd", "ab "},
      {"ab " + std::string(12, '#') + "." + std::string(12, '#'), "ab "},
  };
  for (const Case& c : cases) {
    const UsingText out = format_using(c.tmpl, 1.0f);
    EXPECT_TRUE(out.error) << c.tmpl;
    EXPECT_EQ(out.text, c.text) << c.tmpl;
  }
  // 24 characters, point included, is the longest field.
  EXPECT_FALSE(format_using(std::string(12, '#') + "." + std::string(11, '#'), 1.0f).error);
}

// The countdown computes its values in single precision exactly like this.
TEST(FormatUsing, CountdownRangeGivesDistinctFourCharacterTexts) {
  // The first pass takes 570 to 569 and then to 568 seconds left, or 9.47 minutes. The last pass
  // reaches 0 and then -1, or -.02. Neighbouring values are 1/60, about 0.0167, apart, which is
  // more than the last place of 0.01, so no two of the 570 passes may share a text.
  float remaining = 570.0f;
  std::set<std::string> seen;
  std::string first, last;
  for (int pass = 0; pass < 570; ++pass) {
    remaining -= 1.0f;
    const float seconds_left = remaining - 1.0f;
    const float minutes_left = seconds_left / 60.0f;
    const UsingText out = format_using("#.##", minutes_left);
    ASSERT_FALSE(out.error);
    EXPECT_EQ(out.text.size(), 4u) << minutes_left;
    seen.insert(out.text);
    if (pass == 0) first = out.text;
    last = out.text;
    // The literal text is 20 characters and the number 4. A constant length of 24 means each new
    // line fully covers the one before it.
    const std::string line = format_using(" MINUTES UNTIL ID: #.## ", minutes_left).text;
    EXPECT_EQ(line.size(), 24u);
  }
  EXPECT_EQ(seen.size(), 570u);
  EXPECT_EQ(first, "9.47");
  EXPECT_EQ(last, "-.02");
}

// ---------------------------------------------------------------------------
// Writing on the screen

class FakeHost : public host::Host,
                 host::Display,
                 host::Keyboard,
                 host::ToneOutput,
                 host::Printer,
                 host::StdIO {
 public:
  // Collects what goes through the string overload of write, so a test can search it for an error
  // message. The byte overload belongs to the printer interface and discards its argument.
  std::string out;  // the standard output

  host::HwTime now() override { return 0; }
  host::LocalTime local_time() override { return {}; }
  void wait(std::optional<host::HwTime>) override {}
  void wake() override {}
  // One object plays every device: the accessors hand out the host itself, seen through the
  // interface asked for. The device bases are inherited privately, so code outside reaches them
  // only this way.
  host::Display& display() override { return *this; }
  host::Keyboard& keyboard() override { return *this; }
  host::ToneOutput& tones() override { return *this; }
  host::Printer& printer() override { return *this; }
  host::StdIO& stdio() override { return *this; }

  host::DisplayInfo info() override { return {}; }
  void present(const host::ScreenImage&) override {}
  void bell() override {}
  void finish(const host::ScreenImage&) override {}

  void install_hook(host::KeyHook) override {}
  void remove_hook() override {}
  host::KeyboardBuffer& buffer() override { return buffer_; }

  void tone(std::int64_t, std::uint16_t, std::uint32_t) override {}
  void cut(std::int64_t) override {}

  host::error::DeviceResult write(std::uint8_t) override { return std::nullopt; }
  void close() override {}

  bool input_is_console() override { return true; }
  bool output_is_console() override { return true; }
  std::optional<std::uint8_t> read_byte() override { return std::nullopt; }
  void write(std::string_view bytes) override { out += bytes; }

 private:
  // buffer() returns a reference, so the buffer has to live as long as the host.
  host::KeyboardBuffer buffer_;
};

class NumberWriting : public ::testing::Test {
 protected:
  // Rows and columns count from 1, and both ends of the range are included.
  std::string row_text(int row, int from, int to) const {
    std::string text;
    for (int col = from; col <= to; ++col) text += static_cast<char>(screen.cell(row, col).ch);
    return text;
  }

  // The order of these three members matters: they are constructed from top to bottom, and the
  // frame and the screen take references to what stands above them.
  FakeHost host;
  Frame frame{host};
  TextScreen screen{frame, host};
};

// The number is written with a blank after it, so " 568 " needs five columns. From column 78 only
// three are left; the number is not split, and those three stay blank.
TEST_F(NumberWriting, NumberThatDoesNotFitStartsTheNextLine) {
  screen.move_cursor(5, 78);
  write_number(screen, 568.0f);
  EXPECT_EQ(row_text(5, 78, 80), "   ");
  EXPECT_EQ(row_text(6, 1, 5), " 568 ");
  EXPECT_EQ(screen.cursor_row(), 6);
  EXPECT_EQ(screen.cursor_col(), 6);
}

TEST_F(NumberWriting, NumberThatJustFitsEndsInTheLastColumn) {
  screen.move_cursor(5, 76);
  write_number(screen, 568.0f);
  EXPECT_EQ(row_text(5, 76, 80), " 568 ");
  EXPECT_EQ(screen.cursor_row(), 5);
  // Column 81 means the row is full but the cursor has not yet moved to the next one.
  EXPECT_EQ(screen.cursor_col(), 81);
}

TEST_F(NumberWriting, SecondsLineLengths) {
  struct Case {
    float value;
    int length;
  };
  // The fixed text is 27 characters and the blank after the number is one more; 568 with its
  // leading blank adds four, which makes 32. The minus of -1 stands where the blank of 9 does, so
  // both give 30.
  const Case cases[] = {{568.0f, 32}, {99.0f, 31}, {9.0f, 30}, {-1.0f, 30}};
  for (const Case& c : cases) {
    screen.move_cursor(8, 1);
    write_number(screen, c.value);
    screen.write_line("SECONDS LEFT UNTIL ID TIME ");
    EXPECT_EQ(row_text(8, 1, c.length), format_number(c.value) + " SECONDS LEFT UNTIL ID TIME ");
    EXPECT_EQ(screen.cursor_row(), 9);
    screen.move_cursor(8, 1);
    screen.write_line(std::string(80, ' '));
  }
}

// The count's texts are made once and looked up: what is written is the
// formatter's text for every value of the longest count, for whole numbers
// over 60 in both minutes templates, and for values next to them, which
// are not looked up.
TEST_F(NumberWriting, CountValuesWriteTheFormattersTexts) {
  // Blanks the row before each write, because the comparison covers 30 columns and the tail of a
  // longer earlier text would show up in it. The cursor must be set again after the blanking,
  // since write_line moves it to another line.
  const auto written = [&](auto write) {
    screen.move_cursor(3, 1);
    screen.write_line(std::string(80, ' '));
    screen.move_cursor(3, 1);
    write();
    return row_text(3, 1, 30);
  };
  // The text must be no longer than 30 characters: the subtraction is unsigned and would wrap
  // round to a huge count.
  const auto padded = [](std::string text) { return text + std::string(30 - text.size(), ' '); };
  for (const char* tmpl : {" MINUTES UNTIL ID: #.## ", " MINUTES UNTIL ID: ##.## "}) {
    // 5910 seconds is 98.5 minutes, which fits "##.##" but overflows "#.##", so the looked-up
    // texts are checked with the % sign too. The range ends below zero to take in negative values.
    for (int k = 5910; k >= -2; --k) {
      const float seconds = static_cast<float>(k), minutes = seconds / 60.0f;
      // The neighbour is the very next single. Above 0 that is the smallest single, written as
      // 1.401298E-45, so a lookup that matched only roughly would show at once.
      for (const float value : {seconds, std::nextafter(seconds, 1e9f)})
        ASSERT_EQ(written([&] { write_number(screen, value); }), padded(format_number(value) + " ")) << value;
      for (const float value : {minutes, std::nextafter(minutes, -1e9f)})
        ASSERT_EQ(written([&] { write_using_line(screen, frame, tmpl, value); }),
                  padded(format_using(tmpl, value).text))
            << tmpl << " " << value;
    }
  }
}

TEST_F(NumberWriting, UsingLineEndsTheLine) {
  screen.set_color(14, 1);
  screen.move_cursor(7, 29);
  write_using_line(screen, frame, " MINUTES UNTIL ID: #.## ", 568.0f / 60.0f);
  EXPECT_EQ(row_text(7, 29, 52), " MINUTES UNTIL ID: 9.47 ");
  // Background 1 is the high half of the attribute and foreground 14 the low half. Column 52 holds
  // the template's closing blank, so blanks are coloured as well.
  EXPECT_EQ(screen.cell(7, 52).attr, 0x1E);
  EXPECT_EQ(screen.cursor_row(), 8);
  EXPECT_EQ(screen.cursor_col(), 1);
}

TEST_F(NumberWriting, UsingLineWrapsWithoutMovingToTheNextLineFirst) {
  // Columns 70 to 80 take 11 of the 24 characters and the other 13 go to row 8. Unlike a plain
  // number, this text is split where the row ends.
  screen.move_cursor(7, 70);
  write_using_line(screen, frame, " MINUTES UNTIL ID: #.## ", -1.0f / 60.0f);
  EXPECT_EQ(row_text(7, 70, 80), " MINUTES UN");
  EXPECT_EQ(row_text(8, 1, 13), "TIL ID: -.02 ");
  EXPECT_EQ(screen.cursor_row(), 9);
  EXPECT_EQ(screen.cursor_col(), 1);
}

TEST_F(NumberWriting, TemplateErrorsRaiseAfterTheTextBeforeThem) {
  struct Case {
    std::string tmpl;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"NO FIELD", "NO FIELD"},
      {"AB " + std::string(25, '#'), "AB "},
  };
  for (const Case& c : cases) {
    // A new host, frame and screen for each case, so that the error code, the message and the
    // cursor left by one error cannot satisfy the checks of the next.
    FakeHost fresh_host;
    Frame fresh_frame{fresh_host};
    TextScreen fresh_screen{fresh_frame, fresh_host};
    fresh_screen.move_cursor(3, 1);
    EXPECT_THROW(write_using_line(fresh_screen, fresh_frame, c.tmpl, 1.0f), ProgramEnd) << c.tmpl;
    EXPECT_EQ(fresh_frame.error_code(), error::ILLEGAL_FUNCTION_CALL);
    EXPECT_NE(fresh_host.out.find("Illegal function call"), std::string::npos);
    std::string shown;
    for (int col = 1; col <= static_cast<int>(c.shown.size()); ++col)
      shown += static_cast<char>(fresh_screen.cell(3, col).ch);
    EXPECT_EQ(shown, c.shown);
    // No line end after the error.
    EXPECT_EQ(fresh_screen.cursor_row(), 3);
    // The cursor stays right behind the text shown: column 4 after "AB ", column 1 when nothing
    // came out.
    EXPECT_EQ(fresh_screen.cursor_col(), static_cast<int>(c.shown.size()) + 1);
  }
}

}  // namespace
}  // namespace idm::console
