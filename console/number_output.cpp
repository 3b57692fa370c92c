#include "console/number_output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace idm::console {

namespace {

constexpr int EXPANSION_DIGITS = 16;
constexpr int FREE_FORM_DIGITS = 7;
constexpr int MAX_OVERFLOW_DIGITS = 4;  // beyond this the field shows exponent form

void drop_trailing_zeros(DecimalExpansion& x) {
  while (x.digits.size() > 1 && x.digits.back() == '0') {
    x.digits.pop_back();
    ++x.exponent;
  }
}

// The exponent after E: its sign and at least two digits.
std::string exponent_text(int power) {
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d", power < 0 ? '-' : '+', std::abs(power));
  return text;
}

// Values that no caller passes; shown so that they cannot be mistaken for numbers.
std::string non_finite_text(float value) {
  if (std::isnan(value)) return " NAN";
  return std::signbit(value) ? "-INF" : " INF";
}

// Steps 4 and 5 of placing a number with point position p in a field of
// `positions` integer positions: with `fill`, padded to the positions (a
// lone 0 before the point when there are no integer digits and room for it);
// without, as narrow as the number allows.
std::string fixed_text(const DecimalExpansion& x, int p, int positions, bool point, int places, bool fill) {
  const bool negative = x.sign == '-';
  const int integer_digits = std::max(p, 0);
  const std::string_view digits = x.is_zero() ? std::string_view{} : std::string_view{x.digits};
  std::string out;
  bool lone_zero = false;
  if (fill) {
    int blanks = positions - (integer_digits + (negative ? 1 : 0));
    if (integer_digits == 0 && blanks >= 1) {
      lone_zero = true;
      --blanks;
    }
    out.append(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
  }
  if (negative) out += '-';
  if (lone_zero) out += '0';
  for (int i = 0; i < integer_digits; ++i)
    out += static_cast<std::size_t>(i) < digits.size() ? digits[static_cast<std::size_t>(i)] : '0';
  if (point) {
    std::string decimals;
    if (p < 0) decimals.append(static_cast<std::size_t>(std::min(-p, places)), '0');
    if (digits.size() > static_cast<std::size_t>(integer_digits))
      decimals += digits.substr(static_cast<std::size_t>(integer_digits));
    // Digits beyond the last place only remain for a value that lies wholly
    // below it, which was left unrounded.
    decimals.resize(static_cast<std::size_t>(places), '0');
    out += '.';
    out += decimals;
  }
  return out;
}

bool starts_field(std::string_view tmpl, std::size_t i) {
  return tmpl[i] == '#' || (tmpl[i] == '.' && i + 1 < tmpl.size() && tmpl[i + 1] == '#');
}

}  // namespace

DecimalExpansion expand_decimal(float value) {
  if (value == 0.0f || !std::isfinite(value)) return {};
  // A float converts exactly to double, and the C library prints the exact
  // binary value correctly rounded to nearest: d.ddddddddddddddde±XX.
  char text[32];
  std::snprintf(text, sizeof text, "%.*e", EXPANSION_DIGITS - 1, std::fabs(static_cast<double>(value)));
  DecimalExpansion x;
  x.sign = std::signbit(value) ? '-' : ' ';
  x.digits.assign(1, text[0]);
  x.digits.append(text + 2, EXPANSION_DIGITS - 1);
  x.exponent = std::atoi(text + 2 + EXPANSION_DIGITS) - (EXPANSION_DIGITS - 1);
  drop_trailing_zeros(x);
  return x;
}

DecimalExpansion round_significant(const DecimalExpansion& x, int k) {
  const int n = static_cast<int>(x.digits.size());
  if (x.is_zero() || n <= k) return x;
  DecimalExpansion r;
  r.sign = x.sign;
  if (k <= 0) {
    if (x.digits[0] >= '5') {
      r.digits = "1";
      r.exponent = x.point();
    }
    return r;
  }
  r.digits = x.digits.substr(0, static_cast<std::size_t>(k));
  r.exponent = x.exponent + (n - k);
  if (x.digits[static_cast<std::size_t>(k)] >= '5') {
    int i = k - 1;
    while (i >= 0 && r.digits[static_cast<std::size_t>(i)] == '9')
      r.digits[static_cast<std::size_t>(i--)] = '0';
    if (i < 0) {
      r.digits = "1";
      r.exponent += k;
    } else {
      ++r.digits[static_cast<std::size_t>(i)];
    }
  }
  drop_trailing_zeros(r);
  return r;
}

std::string format_number(float value) {
  if (!std::isfinite(value)) return non_finite_text(value);
  const DecimalExpansion x = round_significant(expand_decimal(value), FREE_FORM_DIGITS);
  const std::string& digits = x.digits;
  const int e = x.exponent;
  const int p = x.point();
  std::string out(1, x.sign);
  if (e < -FREE_FORM_DIGITS || e > FREE_FORM_DIGITS || p > FREE_FORM_DIGITS) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += exponent_text(p - 1);
  } else if (p <= 0) {
    out += '.';
    out.append(static_cast<std::size_t>(-p), '0');
    out += digits;
  } else if (e >= 0) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(p));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(p));
  }
  return out;
}

std::string format_field(const TemplateField& field, float value) {
  if (!std::isfinite(value)) return "%" + non_finite_text(value);
  const int positions = field.integer_positions;
  const int places = field.point ? field.decimal_places : 0;
  const DecimalExpansion full = expand_decimal(value);

  // Round at the field's last decimal place. A value wholly below it keeps
  // its digits; they never show.
  DecimalExpansion x = full;
  int p = full.point();
  if (p + places >= 0) {
    x = round_significant(full, p + places);
    p = x.is_zero() ? 0 : x.point();  // a carry can add a digit in front
  }

  const int needed = std::max(p, 0) + (x.sign == '-' ? 1 : 0);
  if (needed <= positions) return fixed_text(x, p, positions, field.point, places, true);
  if (needed - positions <= MAX_OVERFLOW_DIGITS)
    return "%" + fixed_text(x, p, positions, field.point, places, false);

  // Exponent form: the mantissa keeps one position free for the sign.
  const int mantissa_digits = std::max(positions - 1, 0);
  DecimalExpansion mantissa = round_significant(full, std::max(mantissa_digits + places, 1));
  const int power = mantissa.point() - mantissa_digits;
  mantissa.exponent -= power;
  return "%" + fixed_text(mantissa, mantissa_digits, positions, field.point, places, true) + "E" +
         exponent_text(power);
}

UsingText format_using(std::string_view tmpl, float value) {
  UsingText out;
  if (tmpl.empty()) {
    out.error = true;
    return out;
  }
  std::size_t i = 0;
  while (i < tmpl.size() && !starts_field(tmpl, i)) out.text += tmpl[i++];
  if (i == tmpl.size()) {
    out.error = true;
    return out;
  }

  TemplateField field;
  const std::size_t start = i;
  for (; i < tmpl.size(); ++i) {
    if (tmpl[i] == '#')
      ++(field.point ? field.decimal_places : field.integer_positions);
    else if (tmpl[i] == '.' && !field.point)
      field.point = true;
    else
      break;
  }
  if (i - start > static_cast<std::size_t>(TemplateField::MAX_LENGTH)) {
    out.error = true;
    return out;
  }

  out.text += format_field(field, value);
  while (i < tmpl.size() && !starts_field(tmpl, i)) out.text += tmpl[i++];
  return out;
}

void write_number(TextScreen& screen, float value) {
  // Free-form text and its blank as one item: fit_to_line, put_char, present.
  screen.write_text(format_number(value) + ' ');
}

void write_using_line(TextScreen& screen, Frame& frame, std::string_view tmpl, float value) {
  const UsingText using_text = format_using(tmpl, value);
  for (char c : using_text.text) screen.put_char(static_cast<std::uint8_t>(c));
  if (using_text.error) {
    // The report comes below what was written up to the error.
    screen.present();
    frame.raise_error(error::ILLEGAL_FUNCTION_CALL);
  }
  screen.end_line();
  screen.present();
}

}  // namespace idm::console
