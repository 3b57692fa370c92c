// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/number_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/pass_code.h"

namespace idm::console {

namespace {

constexpr int EXPANSION_DIGITS = 16;
constexpr int FREE_FORM_DIGITS = 7;
constexpr int MAX_OVERFLOW_DIGITS = 4;  // beyond this the field shows exponent form
constexpr int LONGEST_COUNT = 99 * 60;  // seconds: the longest count there is

// Text built in place. The longest text a field of 24 characters can give
// (a percent sign, a sign, 28 integer digits, the point and 23 places) fits
// with room to spare; whatever would not fit is dropped.
class Text {
 public:
  static constexpr std::size_t CAPACITY = 64;
  void add(char c) {
    if (size_ < CAPACITY) chars_[size_++] = c;
  }
  void add(std::string_view s) {
    for (char c : s) add(c);
  }
  void add(std::size_t count, char c) {
    while (count-- > 0) add(c);
  }
  std::string_view view() const { return {chars_.data(), size_}; }

 private:
  std::array<char, CAPACITY> chars_;
  std::size_t size_ = 0;
};

void drop_trailing_zeros(DecimalExpansion& x) {
  while (x.digits.size() > 1 && x.digits.back() == '0') {
    x.digits.pop_back();
    ++x.exponent;
  }
}

// The exponent after E: its sign and at least two digits.
void add_exponent(Text& out, int power) {
  out.add(power < 0 ? '-' : '+');
  const int magnitude = std::abs(power);
  if (magnitude >= 100) out.add(static_cast<char>('0' + magnitude / 100));
  out.add(static_cast<char>('0' + magnitude / 10 % 10));
  out.add(static_cast<char>('0' + magnitude % 10));
}

// Values that no caller passes; shown so that they cannot be mistaken for numbers.
std::string_view non_finite_text(float value) {
  if (std::isnan(value)) return " NAN";
  return std::signbit(value) ? "-INF" : " INF";
}

// Steps 4 and 5 of placing a number with point position p in a field of
// `positions` integer positions: with `fill`, padded to the positions (a
// lone 0 before the point when there are no integer digits and room for it);
// without, as narrow as the number allows.
void add_fixed(Text& out, const DecimalExpansion& x, int p, int positions, bool point, int places,
               bool fill) {
  const bool negative = x.sign == '-';
  const int integer_digits = std::max(p, 0);
  const std::string_view digits = x.is_zero() ? std::string_view{} : x.digits.view();
  bool lone_zero = false;
  if (fill) {
    int blanks = positions - (integer_digits + (negative ? 1 : 0));
    if (integer_digits == 0 && blanks >= 1) {
      lone_zero = true;
      --blanks;
    }
    out.add(static_cast<std::size_t>(std::max(blanks, 0)), ' ');
  }
  if (negative) out.add('-');
  if (lone_zero) out.add('0');
  for (int i = 0; i < integer_digits; ++i)
    out.add(static_cast<std::size_t>(i) < digits.size() ? digits[static_cast<std::size_t>(i)] : '0');
  if (!point) return;
  out.add('.');
  int written = 0;
  if (p < 0) {
    written = std::min(-p, places);
    out.add(static_cast<std::size_t>(written), '0');
  }
  // Digits beyond the last place only remain for a value that lies wholly
  // below it, which was left unrounded: they are cut off.
  for (std::size_t i = static_cast<std::size_t>(integer_digits); i < digits.size() && written < places;
       ++i, ++written)
    out.add(digits[i]);
  out.add(static_cast<std::size_t>(places - written), '0');
}

void add_number(Text& out, float value) {
  if (!std::isfinite(value)) {
    out.add(non_finite_text(value));
    return;
  }
  const DecimalExpansion x = round_significant(expand_decimal(value), FREE_FORM_DIGITS);
  const std::string_view digits = x.digits.view();
  const int e = x.exponent;
  const int p = x.point();
  out.add(x.sign);
  if (e < -FREE_FORM_DIGITS || e > FREE_FORM_DIGITS || p > FREE_FORM_DIGITS) {
    out.add(digits[0]);
    if (digits.size() > 1) {
      out.add('.');
      out.add(digits.substr(1));
    }
    out.add('E');
    add_exponent(out, p - 1);
  } else if (p <= 0) {
    out.add('.');
    out.add(static_cast<std::size_t>(-p), '0');
    out.add(digits);
  } else if (e >= 0) {
    out.add(digits);
    out.add(static_cast<std::size_t>(e), '0');
  } else {
    out.add(digits.substr(0, static_cast<std::size_t>(p)));
    out.add('.');
    out.add(digits.substr(static_cast<std::size_t>(p)));
  }
}

void add_field(Text& out, const TemplateField& field, float value) {
  if (!std::isfinite(value)) {
    out.add('%');
    out.add(non_finite_text(value));
    return;
  }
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
  if (needed <= positions) return add_fixed(out, x, p, positions, field.point, places, true);
  out.add('%');
  if (needed - positions <= MAX_OVERFLOW_DIGITS)
    return add_fixed(out, x, p, positions, field.point, places, false);

  // Exponent form: the mantissa keeps one position free for the sign.
  const int mantissa_digits = std::max(positions - 1, 0);
  DecimalExpansion mantissa = round_significant(full, std::max(mantissa_digits + places, 1));
  const int power = mantissa.point() - mantissa_digits;
  mantissa.exponent -= power;
  add_fixed(out, mantissa, mantissa_digits, positions, field.point, places, true);
  out.add('E');
  add_exponent(out, power);
}

bool starts_field(std::string_view tmpl, std::size_t i) {
  return tmpl[i] == '#' || (tmpl[i] == '.' && i + 1 < tmpl.size() && tmpl[i + 1] == '#');
}

// A template taken apart: the literal text in front of its first field,
// the field, and the literal text after it up to the next field. With
// `error`, `before` is what is written before the error is raised.
struct TemplateParts {
  std::string_view before;
  TemplateField field;
  std::string_view after;
  bool error = false;
};

TemplateParts scan_template(std::string_view tmpl) {
  TemplateParts parts;
  if (tmpl.empty()) {
    parts.error = true;
    return parts;
  }
  std::size_t i = 0;
  while (i < tmpl.size() && !starts_field(tmpl, i)) ++i;
  parts.before = tmpl.substr(0, i);
  if (i == tmpl.size()) {
    parts.error = true;
    return parts;
  }
  const std::size_t start = i;
  for (; i < tmpl.size(); ++i) {
    if (tmpl[i] == '#')
      ++(parts.field.point ? parts.field.decimal_places : parts.field.integer_positions);
    else if (tmpl[i] == '.' && !parts.field.point)
      parts.field.point = true;
    else
      break;
  }
  if (i - start > static_cast<std::size_t>(TemplateField::MAX_LENGTH)) {
    parts.error = true;
    return parts;
  }
  const std::size_t after = i;
  while (i < tmpl.size() && !starts_field(tmpl, i)) ++i;
  parts.after = tmpl.substr(after, i - after);
  return parts;
}

// Rounds the decimal digits of a whole number (most significant first, no
// leading zeros) to 16, to nearest with ties to even as printf does; the
// result's last digit stands `power` places above that of the number.
void keep_sixteen(std::string_view all, int power, DecimalExpansion& x) {
  const std::size_t n = std::min<std::size_t>(all.size(), EXPANSION_DIGITS);
  char kept[EXPANSION_DIGITS];
  std::copy_n(all.begin(), n, kept);
  x.exponent = power + static_cast<int>(all.size() - n);
  if (all.size() > n) {
    const std::string_view rest = all.substr(n);
    const bool beyond_half = rest[0] > '5' || (rest[0] == '5' && rest.find_first_not_of('0', 1) != rest.npos);
    const bool tie = rest[0] == '5' && !beyond_half;
    if (beyond_half || (tie && (kept[n - 1] - '0') % 2 == 1)) {
      std::size_t i = n;
      while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
      if (i == 0) {
        kept[0] = '1';  // 999... carried over: one digit more, dropped again
        ++x.exponent;
      } else {
        ++kept[i - 1];
      }
    }
  }
  x.digits.assign(std::string_view(kept, n));
}

// The decimal digits of a whole number below 2^128: 19 at a time by wide
// division while it needs more than 64 bits, then by 64-bit arithmetic.
std::string_view wide_digits(unsigned __int128 n, char (&text)[40]) {
  constexpr std::uint64_t CHUNK = 10'000'000'000'000'000'000u;  // 10^19
  std::size_t at = sizeof text;
  while (n > UINT64_MAX) {
    const unsigned __int128 high = n / CHUNK;
    auto low = static_cast<std::uint64_t>(n - high * CHUNK);
    for (int d = 0; d < 19; ++d, low /= 10) text[--at] = static_cast<char>('0' + low % 10);
    n = high;
  }
  auto v = static_cast<std::uint64_t>(n);
  do {
    text[--at] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return {text + at, sizeof text - at};
}

// The decimal digits of m * 5^k (m below 2^24, k up to 149) by long
// multiplication and division on 32-bit limbs.
std::string_view long_digits(std::uint32_t m, int k, char (&text)[128]) {
  std::uint32_t limbs[12] = {m};
  int used = 1;
  for (int i = 0; i < k; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < used; ++j) {
      const std::uint64_t v = std::uint64_t{limbs[j]} * 5 + carry;
      limbs[j] = static_cast<std::uint32_t>(v);
      carry = v >> 32;
    }
    if (carry != 0) limbs[used++] = static_cast<std::uint32_t>(carry);
  }
  std::size_t at = sizeof text;
  while (used > 0) {
    std::uint64_t rest = 0;  // the number divided by 10^9, high limbs first
    for (int j = used - 1; j >= 0; --j) {
      const std::uint64_t v = rest << 32 | limbs[j];
      limbs[j] = static_cast<std::uint32_t>(v / 1'000'000'000);
      rest = v % 1'000'000'000;
    }
    while (used > 0 && limbs[used - 1] == 0) --used;
    for (int d = 0; d < 9; ++d, rest /= 10) text[--at] = static_cast<char>('0' + rest % 10);
  }
  while (at < sizeof text - 1 && text[at] == '0') ++at;
  return {text + at, sizeof text - at};
}

}  // namespace

DecimalExpansion expand_decimal(float value) {
  if (value == 0.0f || !std::isfinite(value)) return {};
  DecimalExpansion x;
  x.sign = std::signbit(value) ? '-' : ' ';
  // The exact magnitude is m * 2^e, a whole number when e >= 0 (below
  // 2^128), otherwise m * 5^k times ten to the -k for k = -e.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(std::fabs(value));
  std::uint32_t m = bits & 0x7FFFFF;
  int e = -149;
  if (bits >> 23 != 0) {
    m |= 1u << 23;
    e = static_cast<int>(bits >> 23) - 150;
  }
  while ((m & 1) == 0 && e < 0) {
    m >>= 1;
    ++e;
  }
  if (e >= 0) {
    char text[40];
    keep_sixteen(wide_digits(static_cast<unsigned __int128>(m) << e, text), 0, x);
  } else if (e >= -44) {
    // 5^44 * 2^24 is below 2^128: one wide multiplication.
    unsigned __int128 n = m;
    for (int k = 0; k < -e; ++k) n *= 5;
    char text[40];
    keep_sixteen(wide_digits(n, text), e, x);
  } else {
    char text[128];
    keep_sixteen(long_digits(m, -e, text), e, x);
  }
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
  r.digits.assign(x.digits.view().substr(0, static_cast<std::size_t>(k)));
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
  Text text;
  add_number(text, value);
  return std::string(text.view());
}

std::string format_field(const TemplateField& field, float value) {
  Text text;
  add_field(text, field, value);
  return std::string(text.view());
}

UsingText format_using(std::string_view tmpl, float value) {
  const TemplateParts parts = scan_template(tmpl);
  UsingText out{std::string(parts.before), parts.error};
  if (parts.error) return out;
  Text field;
  add_field(field, parts.field, value);
  out.text += field.view();
  out.text += parts.after;
  return out;
}

namespace {

// A text made once and kept, of N characters at most; one longer is kept
// empty and made each time.
template <std::size_t N>
struct KeptText {
  char text[N];
  std::uint8_t size;  // 0: too long to keep
  std::string_view view() const { return {text, size}; }
};

// Keeps the texts of the whole numbers from kept.size() - 1 up to `largest`
// (the first kept is that of -1). Once per count, out of the pass's code.
template <std::size_t N, typename Make>
[[gnu::noinline, gnu::cold]] void keep_texts(std::vector<KeptText<N>>& kept, int largest, Make text_of) {
  for (int n = static_cast<int>(kept.size()) - 1; n <= largest; ++n) {
    Text t;
    text_of(t, n);
    KeptText<N> k{};
    if (t.view().size() <= N) {
      std::copy(t.view().begin(), t.view().end(), k.text);
      k.size = static_cast<std::uint8_t>(t.view().size());
    }
    kept.push_back(k);
  }
}

// The template last taken apart, kept with its own copy of the text, and
// the whole lines it gives for the values a count shows: the countdown
// prints the minutes left through the same template every second. Longer
// templates are taken apart each time.
class ScannedTemplate {
 public:
  const TemplateParts& parts_of(std::string_view tmpl) {
    if (tmpl.size() == size_ && same(tmpl)) return parts_;
    return scan(tmpl);
  }

  // The whole line, literal texts and field, of the template last taken
  // apart and a value that is a whole number of seconds over 60, made once;
  // empty for another template, other values, and a template not kept. The
  // value must equal the number over 60 exactly, so that the line is the
  // one the formatter makes.
  std::string_view line(std::string_view tmpl, float value) {
    if (tmpl.size() != size_ || !same(tmpl) || parts_.error) return {};
    if (!(value >= -1.0f && value <= LONGEST_COUNT / 60.0f)) return {};
    const int k = static_cast<int>(value * 60.0f + (value < 0 ? -0.5f : 0.5f));
    if (k < -1 || static_cast<float>(k) / 60.0f != value) return {};
    if (k + 1 >= static_cast<int>(lines_.size()))
      keep_texts(lines_, k, [&](Text& t, int n) {
        t.add(parts_.before);
        add_field(t, parts_.field, static_cast<float>(n) / 60.0f);
        t.add(parts_.after);
      });
    return lines_[static_cast<std::size_t>(k + 1)].view();
  }

 private:
  [[gnu::noinline, gnu::cold]] const TemplateParts& scan(std::string_view tmpl) {
    parts_ = scan_template(tmpl);
    lines_.clear();
    if (tmpl.size() > sizeof text_) {
      size_ = NONE;
      return parts_;
    }
    std::copy(tmpl.begin(), tmpl.end(), text_);
    size_ = tmpl.size();
    const auto rebase = [&](std::string_view part) {
      if (part.empty()) return std::string_view();
      return std::string_view(text_ + (part.data() - tmpl.data()), part.size());
    };
    parts_.before = rebase(parts_.before);
    parts_.after = rebase(parts_.after);
    return parts_;
  }

  // A plain loop: the text is short, and a call to memcmp is another
  // piece of code on the pass.
  bool same(std::string_view tmpl) const {
    for (std::size_t i = 0; i < tmpl.size(); ++i)
      if (tmpl[i] != text_[i]) return false;
    return true;
  }

  static constexpr std::size_t NONE = ~std::size_t{0};
  char text_[64];
  std::size_t size_ = NONE;
  TemplateParts parts_;
  std::vector<KeptText<40>> lines_;
};

// The texts of the whole numbers a count shows, from -1 up, each made once:
// the countdown writes one every second. A value is looked up only when it
// equals one of them exactly, so the text is the one the formatter makes.
class CountTexts {
 public:
  // The free-form text and its blank of a whole number; empty otherwise.
  std::string_view number(float value) {
    const int k = whole(value);
    if (k < -1) return {};
    if (k + 1 >= static_cast<int>(numbers_.size()))
      keep_texts(numbers_, k, [](Text& t, int n) {
        add_number(t, static_cast<float>(n));
        t.add(' ');
      });
    return numbers_[static_cast<std::size_t>(k + 1)].view();
  }

 private:
  static int whole(float value) {
    if (!(value >= -1.0f && value <= LONGEST_COUNT)) return -2;
    const int k = static_cast<int>(value);
    return static_cast<float>(k) == value ? k : -2;
  }

  std::vector<KeptText<7>> numbers_;
};

// Each thread's texts. The pass reads them through a plain pointer: a
// thread-local object with a destructor is reached through a guard, whose
// set-up code would sit in the middle of the pass's.
struct NumberTexts {
  CountTexts counts;
  ScannedTemplate scanned;
};
thread_local NumberTexts* number_texts = nullptr;

[[gnu::noinline, gnu::cold]] NumberTexts& make_number_texts() {
  thread_local std::unique_ptr<NumberTexts> owner;  // freed when the thread ends
  owner = std::make_unique<NumberTexts>();
  return *(number_texts = owner.get());
}

NumberTexts& texts() {
  return number_texts != nullptr ? *number_texts : make_number_texts();
}

// The text of another value, made each time, out of the pass's code.
[[gnu::noinline, gnu::cold]] void add_number_and_blank(Text& text, float value) {
  add_number(text, value);
  text.add(' ');
}

}  // namespace

IDM_PASS_CODE void write_number(TextScreen& screen, float value) {
  // Free-form text and its blank as one item: fit_to_line, put_char, present.
  if (const std::string_view known = texts().counts.number(value); !known.empty())
    return screen.write_text(known);
  Text text;
  add_number_and_blank(text, value);
  screen.write_text(text.view());
}

namespace {

// A line whose text is made each time: the template's first use, its error,
// and values a count does not show. Out of the pass's code.
[[gnu::noinline, gnu::cold]] void write_using_line_made_now(TextScreen& screen, Frame& frame,
                                                            const TemplateParts& parts, float value) {
  screen.put_text(parts.before);
  if (parts.error) {
    // The report comes below what was written up to the error.
    screen.present();
    frame.raise_error(error::ILLEGAL_FUNCTION_CALL);
  }
  Text field;
  add_field(field, parts.field, value);
  screen.put_text(field.view());
  screen.put_text(parts.after);
  screen.end_line();
  screen.present();
}

}  // namespace

IDM_PASS_CODE void write_using_line(TextScreen& screen, Frame& frame, std::string_view tmpl, float value) {
  ScannedTemplate& scanned = texts().scanned;
  const std::string_view line = scanned.line(tmpl, value);
  if (line.empty()) [[unlikely]]
    return write_using_line_made_now(screen, frame, scanned.parts_of(tmpl), value);
  screen.put_text(line);
  screen.end_line();
  screen.present();
}

}  // namespace idm::console
