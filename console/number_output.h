// SPDX-License-Identifier: GPL-3.0-or-later
// Number output: single-precision values as free-form text and under a
// template such as " MINUTES UNTIL ID: #.## ", written through the text
// screen's character path.
//
// Both forms start from one decimal expansion of the value's exact value,
// rounded to 16 significant digits, and round that digit string again to
// the precision they show. The stored value itself is never rounded.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/frame.h"
#include "console/text_screen.h"

namespace idm::console {

// Up to 16 decimal digits, held in place.
class DigitString {
 public:
  static constexpr std::size_t CAPACITY = 16;

  constexpr DigitString() : DigitString("0") {}
  constexpr DigitString(const char* digits) : DigitString(std::string_view(digits)) {}
  constexpr explicit DigitString(std::string_view digits) { assign(digits); }

  constexpr void assign(std::string_view digits) {
    size_ = static_cast<std::uint8_t>(digits.size() < CAPACITY ? digits.size() : CAPACITY);
    for (std::size_t i = 0; i < size_; ++i) digits_[i] = digits[i];
  }
  constexpr std::size_t size() const { return size_; }
  constexpr char operator[](std::size_t i) const { return digits_[i]; }
  constexpr char& operator[](std::size_t i) { return digits_[i]; }
  constexpr char back() const { return digits_[size_ - 1u]; }
  constexpr void pop_back() { --size_; }
  constexpr std::string_view view() const { return {digits_.data(), size_}; }
  friend constexpr bool operator==(const DigitString& a, const DigitString& b) {
    return a.view() == b.view();
  }

 private:
  std::array<char, CAPACITY> digits_{};
  std::uint8_t size_ = 0;
};

// A magnitude as digits times ten to the exponent of the last digit.
struct DecimalExpansion {
  char sign = ' ';     // '-' for negative values, ' ' otherwise (also -0)
  DigitString digits;  // 1 to 16 digits, no leading or trailing zeros; zero is "0"
  int exponent = 0;    // power of ten of the last digit; 0 for zero

  bool is_zero() const { return digits.view() == "0"; }
  // Digits in front of the point when positive; -point() zeros stand
  // between the point and the first digit otherwise.
  int point() const { return static_cast<int>(digits.size()) + exponent; }
  friend bool operator==(const DecimalExpansion&, const DecimalExpansion&) = default;
};

// The numeric field of a template: # signs with at most one point.
struct TemplateField {
  static constexpr int MAX_LENGTH = 24;  // positions, point and decimal places
  int integer_positions = 0;
  bool point = false;
  int decimal_places = 0;
};

// The value's exact magnitude rounded to nearest at 16 significant digits.
DecimalExpansion expand_decimal(float value);

// Rounds the digit string to k significant digits, half away from zero:
// only the first dropped digit decides. k = 0 keeps one unit in the place
// above the first digit when that digit is 5 or more, and zero otherwise.
DecimalExpansion round_significant(const DecimalExpansion& x, int k);

// The free form: sign character, then the number; no trailing blank.
// These return strings for their callers' convenience; writing on the
// screen builds the same texts in place, without allocating.
std::string format_number(float value);

// The text of a value in a field; wider than the field, after a percent
// sign, when the value does not fit.
std::string format_field(const TemplateField& field, float value);

struct UsingText {
  std::string text;
  // The template is unusable: empty, without a field, or with a field
  // longer than TemplateField::MAX_LENGTH. `text` is what is written before
  // the error is raised: nothing, the whole literal text, or the literal
  // text in front of the long field.
  bool error = false;
};

// The template with its first field replaced by the value's text. A second
// field and everything after it are left out.
UsingText format_using(std::string_view tmpl, float value);

// The free-form text and one blank, moved to the next line first when it
// does not fit on this one; no line end.
void write_number(TextScreen& screen, float value);

// The text of format_using, character by character (it wraps at the right
// edge like any text), then a line end. A template error raises "Illegal
// function call" after the text that comes before the error is on screen.
void write_using_line(TextScreen& screen, Frame& frame, std::string_view tmpl, float value);

}  // namespace idm::console
