// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/tokenizer.h"

#include <limits>

namespace idm::host {
namespace {

constexpr unsigned char BEL = 0x07;

Token token(Token::Kind kind) {
  Token t;
  t.kind = kind;
  return t;
}

// Parameter bytes (0x30 to 0x3F) and intermediate bytes (0x20 to 0x2F) are taken together, without
// checking their order.
bool csi_body(unsigned char c) {
  return c >= 0x20 && c <= 0x3F;
}
bool final_byte(unsigned char c) {
  return c >= 0x40 && c <= 0x7E;
}
bool digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// The bytes that begin the answers terminals send as device control
// strings (DECRQSS "1$r", XTVERSION ">|", ...). ESC P before anything else
// is Alt+Shift+P.
bool dcs_start(unsigned char c) {
  return digit(c) || c == '>' || c == '!' || c == '=' || c == '+' || c == '$' || c == '|';
}

// rxvt ends its keys with '$' for Shift (ESC [ 3 $): after a plain number
// it is a final byte, not an intermediate.
bool rxvt_dollar(std::string_view held) {
  // ESC [ takes two bytes, so at least one digit must follow. ESC [ 3 $ ends here, but in a reply
  // such as ESC [ ? 7 ; 1 $ y the '?' keeps the '$' an intermediate.
  if (held.size() < 3) return false;
  for (std::size_t i = 2; i < held.size(); ++i)
    if (!digit(static_cast<unsigned char>(held[i]))) return false;
  return true;
}

}  // namespace

// Leaves cp_, string_kind_ and since_ as they were, and patient_ too, which only set_patient()
// changes.
void InputTokenizer::reset() {
  state_ = State::Ground;
  alt_ = false;
  held_.clear();
}

// Starts the clock. Later steps of the same sequence set state_ directly, so that its time still
// counts from the first ESC.
void InputTokenizer::begin(State state, std::int64_t now_ms) {
  state_ = state;
  since_ = now_ms;
}

// Does not touch since_: after an ESC the time of that ESC goes on counting, and from Ground the
// caller sets it. The lead byte gives the length and the top bits: E2 82 AC starts with 0x02, goes
// on to 0x82 and ends as 0x20AC.
void InputTokenizer::start_utf8(unsigned char lead, bool alt) {
  held_.clear();
  alt_ = alt;
  utf8_length_ = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  utf8_left_ = utf8_length_ - 1;
  cp_ = lead & (lead >= 0xF0 ? 0x07 : lead >= 0xE0 ? 0x0F : 0x1F);
  state_ = State::Utf8;
}

void InputTokenizer::emit_text(char32_t cp, bool alt, std::vector<Token>& out) {
  Token t;
  t.kind = Token::Kind::Text;
  t.alt = alt;
  t.cp = cp;
  out.push_back(std::move(t));
}

void InputTokenizer::emit_sequence(Token::Kind kind, std::vector<Token>& out) {
  Token t;
  t.kind = kind;
  t.alt = alt_;
  t.bytes = std::move(held_);
  out.push_back(std::move(t));
  // Also clears alt_, which would otherwise carry over to the next sequence.
  reset();
}

void InputTokenizer::emit_string(std::vector<Token>& out) {
  Token t;
  t.kind = string_kind_;
  t.bytes = std::move(held_);
  out.push_back(std::move(t));
  reset();
}

// The string's time counts from its ESC.
void InputTokenizer::start_string(Token::Kind kind) {
  string_kind_ = kind;
  held_.clear();
  alt_ = false;
  state_ = State::String;
}

// One step of the state machine. A byte that does not fit is read again after the state has become
// Ground or Esc; neither of these hands a byte on, so the recursion goes one level deep.
void InputTokenizer::byte(unsigned char b, std::int64_t now_ms, std::vector<Token>& out) {
  switch (state_) {
    case State::Ground:
      if (b == static_cast<unsigned char>(ESC)) {
        held_.assign(1, ESC);
        begin(State::Esc, now_ms);
      } else if (b < 0x80) {
        emit_text(b, false, out);
      } else if (b >= 0xC2 && b <= 0xF4) {
        start_utf8(b, false);
        since_ = now_ms;
      } else {
        out.push_back(token(Token::Kind::Invalid));
      }
      return;

    case State::Utf8: {
      if ((b & 0xC0) != 0x80) {  // cut short: the byte starts something new
        // The ESC was a key press of its own if the character after it turns out to be broken.
        if (alt_) out.push_back(token(Token::Kind::Esc));
        out.push_back(token(Token::Kind::Invalid));
        reset();
        return byte(b, now_ms, out);
      }
      cp_ = (cp_ << 6) | (b & 0x3F);
      if (--utf8_left_ > 0) return;
      // Two-byte forms need no check, as leads start at C2. E0 80 AF would give 0x2F, which is
      // below 0x800 and refused.
      const bool overlong = (utf8_length_ == 3 && cp_ < 0x800) || (utf8_length_ == 4 && cp_ < 0x10000);
      // Saved because reset() clears alt_; cp_ outlives the reset.
      const bool alt = alt_;
      reset();
      if (overlong || cp_ > 0x10FFFF || (cp_ >= 0xD800 && cp_ <= 0xDFFF)) {
        if (alt) out.push_back(token(Token::Kind::Esc));
        out.push_back(token(Token::Kind::Invalid));
      } else {
        emit_text(cp_, alt, out);
      }
      return;
    }

    case State::Esc:
      switch (b) {
        case '[':
          held_ += '[';
          state_ = State::Csi;
          return;
        case 'O':
          held_ += 'O';
          state_ = State::Ss3;
          return;
        case 'P': state_ = State::EscP; return;
        case ']': state_ = State::EscBracket; return;
        // These three start a string at once, whatever follows. If nothing does, advance() turns
        // the empty string back into Alt with the character.
        case '_': start_string(Token::Kind::Apc); return;
        case '^': start_string(Token::Kind::Pm); return;
        case 'X': start_string(Token::Kind::Sos); return;
        case 0x1B: state_ = State::EscEsc; return;
        default: break;
      }
      // Control bytes count too: ESC with 0x0D is Alt with that character.
      if (b < 0x80) {
        reset();
        emit_text(b, true, out);
      } else if (b >= 0xC2 && b <= 0xF4) {
        start_utf8(b, true);
      } else {
        reset();
        out.push_back(token(Token::Kind::Esc));
        out.push_back(token(Token::Kind::Invalid));
      }
      return;

    case State::EscEsc:
      // ESC before a whole sequence is Alt with that key (rxvt, xterm's
      // metaSendsEscape, tmux); before anything else the first ESC is Esc.
      if (b == '[' || b == 'O') {
        // Only one ESC is held and the other is kept as alt_, so the bytes look the same with and
        // without Alt and the tests for a length of 2 still work.
        held_ = {ESC, static_cast<char>(b)};
        alt_ = true;
        state_ = b == '[' ? State::Csi : State::Ss3;
        return;
      }
      // The second ESC may begin something itself: ESC ESC x gives Esc and then Alt+x. The clock
      // is not restarted.
      out.push_back(token(Token::Kind::Esc));
      held_.assign(1, ESC);
      state_ = State::Esc;
      return byte(b, now_ms, out);

    case State::EscP:
      if (dcs_start(b)) {
        start_string(Token::Kind::Dcs);
        // start_string() empties held_, and the byte that decided the case is already the first of
        // the body.
        held_ += static_cast<char>(b);
        return;
      }
      reset();
      emit_text('P', true, out);
      return byte(b, now_ms, out);

    case State::EscBracket:
      if (digit(b)) {
        start_string(Token::Kind::Osc);
        held_ += static_cast<char>(b);
        return;
      }
      reset();
      emit_text(']', true, out);
      return byte(b, now_ms, out);

    case State::Csi:
      // Only directly after the introducer; further on, '[' is an ordinary final byte.
      if (held_.size() == 2 && b == '[') {
        held_ += '[';
        state_ = State::LinuxFn;
        return;
      }
      // Must come before the csi_body() test, which accepts '$' as well.
      if (b == '$' && rxvt_dollar(held_)) {
        held_ += '$';
        return emit_sequence(Token::Kind::Csi, out);
      }
      if (csi_body(b)) {
        held_ += static_cast<char>(b);
        // The count includes the introducer. What was held is dropped, and the rest is read only
        // to find the end.
        if (held_.size() >= MAX_SEQUENCE) {
          held_.clear();
          state_ = State::SkipCsi;
        }
        return;
      }
      if (final_byte(b)) {
        held_ += static_cast<char>(b);
        return emit_sequence(Token::Kind::Csi, out);
      }
      reset();  // broken off: the byte is read afresh
      return byte(b, now_ms, out);

    case State::LinuxFn:
      if (b >= 0x20 && b <= 0x7E) {
        held_ += static_cast<char>(b);
        return emit_sequence(Token::Kind::LinuxFn, out);
      }
      reset();
      return byte(b, now_ms, out);

    case State::Ss3:
      // Parameters, as in ESC O 5 P. SkipCsi serves for overlong ones too, since digits and ';'
      // are within csi_body().
      if (digit(b) || b == ';') {
        held_ += static_cast<char>(b);
        if (held_.size() >= MAX_SEQUENCE) {
          held_.clear();
          state_ = State::SkipCsi;
        }
        return;
      }
      if (final_byte(b)) {
        held_ += static_cast<char>(b);
        return emit_sequence(Token::Kind::Ss3, out);
      }
      reset();
      return byte(b, now_ms, out);

    case State::String:
      if (b == BEL) return emit_string(out);
      if (b == static_cast<unsigned char>(ESC)) {
        // The ESC is not added to the body, as it may be the first half of the terminator.
        state_ = State::StringEsc;
        return;
      }
      held_ += static_cast<char>(b);
      if (held_.size() >= MAX_STRING) {
        held_.clear();
        state_ = State::SkipString;
      }
      return;

    case State::StringEsc:
      if (b == '\\') return emit_string(out);
      // Not a terminator: the string is broken off, and a new sequence begins.
      reset();
      held_.assign(1, ESC);
      // This ESC begins a sequence of its own, so the clock starts anew.
      begin(State::Esc, now_ms);
      return byte(b, now_ms, out);

    case State::SkipCsi:
      if (csi_body(b)) return;
      reset();
      // The final byte belongs to the skipped sequence and is swallowed; any other byte that ends
      // the skipping is read afresh.
      if (final_byte(b)) return;
      return byte(b, now_ms, out);

    case State::SkipString:
      if (b == BEL) return reset();
      if (b == static_cast<unsigned char>(ESC)) state_ = State::SkipStringEsc;
      return;

    case State::SkipStringEsc:
      if (b == '\\') return reset();
      // An ESC without a backslash ends the skipping as well, so a missing terminator does not
      // swallow the next sequence.
      reset();
      held_.assign(1, ESC);
      begin(State::Esc, now_ms);
      return byte(b, now_ms, out);
  }
}

void InputTokenizer::feed(std::string_view bytes, std::int64_t now_ms, std::vector<Token>& out) {
  // Bytes that come after the timeout do not complete what was held.
  advance(now_ms, out);
  // All bytes of one call carry the same time, so nothing can time out between them.
  for (const char c : bytes) byte(static_cast<unsigned char>(c), now_ms, out);
}

bool InputTokenizer::may_be_a_key() const {
  switch (state_) {
    case State::Esc:
    case State::EscEsc:
    case State::EscP:
    case State::EscBracket: return true;
    case State::Csi:
    // A length of 2 is the introducer alone, which Alt+[ or Alt+O also sends.
    case State::Ss3: return held_.size() == 2;
    // Only APC, PM and SOS can have an empty body here, as DCS and OSC start with their first
    // byte.
    case State::String: return held_.empty();
    default: return false;
  }
}

std::int64_t InputTokenizer::timeout() const {
  return may_be_a_key() && !patient_ ? ESC_TIMEOUT_MS : SEQUENCE_TIMEOUT_MS;
}

void InputTokenizer::advance(std::int64_t now_ms, std::vector<Token>& out) {
  if (!waiting()) return;
  // The unsigned difference cannot overflow, even for times far apart. A clock that went back
  // counts as not expired.
  const bool expired =
      now_ms >= since_ && static_cast<std::uint64_t>(now_ms) - static_cast<std::uint64_t>(since_) >=
                              static_cast<std::uint64_t>(timeout());
  if (!expired) return;
  // An introducer alone is Alt with its character; anything longer is the
  // start of a sequence cut short, and is dropped.
  switch (state_) {
    case State::Esc: out.push_back(token(Token::Kind::Esc)); break;
    case State::EscEsc:
      out.push_back(token(Token::Kind::Esc));
      out.push_back(token(Token::Kind::Esc));
      break;
    case State::EscP: emit_text('P', true, out); break;
    case State::EscBracket: emit_text(']', true, out); break;
    case State::Csi:
    case State::Ss3:
      if (held_.size() == 2) {
        // ESC ESC [ and then silence becomes Esc followed by Alt+[.
        if (alt_) out.push_back(token(Token::Kind::Esc));
        emit_text(static_cast<unsigned char>(held_[1]), true, out);
      }
      break;
    case State::String:
      if (held_.empty() && string_kind_ != Token::Kind::Osc && string_kind_ != Token::Kind::Dcs)
        emit_text(string_kind_ == Token::Kind::Apc  ? '_'
                  : string_kind_ == Token::Kind::Pm ? '^'
                                                    : 'X',
                  true, out);
      break;
    case State::Utf8:
      // The unfinished character is dropped, but the ESC before it still counts as a key.
      if (alt_) out.push_back(token(Token::Kind::Esc));
      break;
    default: break;
  }
  // The skipping states end here too, so garbage without a terminator cannot hold up the input for
  // good.
  reset();
}

std::optional<std::int64_t> InputTokenizer::deadline() const {
  if (!waiting()) return std::nullopt;
  // Compares before adding, since the sum could overflow for a start time near the maximum.
  if (since_ > std::numeric_limits<std::int64_t>::max() - timeout())
    return std::numeric_limits<std::int64_t>::max();
  return since_ + timeout();
}

}  // namespace idm::host
