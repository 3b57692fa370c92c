// SPDX-License-Identifier: GPL-3.0-or-later
// Splits the bytes a terminal sends into tokens: characters (UTF-8 or
// control bytes), ESC with a character (Alt), CSI and SS3 sequences, the
// Linux console's ESC [ [ x, and the strings OSC, DCS, APC, PM and SOS. A
// pure object fed bytes and the passing of time: a sequence that has not
// ended when its time is up stands for what it holds (a lone ESC is the Esc
// key), and one that grows too long is skipped to its end. Only what may
// still be a key of its own (a lone ESC, ESC with one character) has the
// short time of a key; a sequence that has begun waits long for its end, as
// a slow or split answer of the terminal needs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace idm::host {

inline constexpr char ESC = '\x1b';

struct Token {
  enum class Kind : std::uint8_t {
    Text,     // one character, `cp`; with `alt` when ESC came before it
    Esc,      // ESC that nothing followed in time
    Invalid,  // a byte that is no character (bad UTF-8)
    Csi,      // ESC [ params final
    Ss3,      // ESC O params final
    LinuxFn,  // ESC [ [ final: the Linux console's F1 to F5
    Osc,      // ESC ] body (BEL or ESC \)
    Dcs,      // ESC P body ESC \ .
    Apc,      // ESC _ body ESC \ .
    Pm,       // ESC ^ body ESC \ .
    Sos,      // ESC X body ESC \ .
  };
  Kind kind = Kind::Text;
  bool alt = false;  // an ESC before the character or sequence (Alt held)
  char32_t cp = 0;   // Text
  // Csi, Ss3, LinuxFn: the sequence from its ESC to its final byte (without
  // the Alt ESC). The strings: the body between introducer and terminator.
  std::string bytes;

  char final_byte() const { return bytes.empty() ? '\0' : bytes.back(); }
  // Csi and Ss3: what stands between the introducer and the final byte.
  std::string_view params() const {
    return bytes.size() < 3 ? std::string_view() : std::string_view(bytes).substr(2, bytes.size() - 3);
  }
  friend bool operator==(const Token&, const Token&) = default;
};

class InputTokenizer {
 public:
  // How long a lone ESC, or ESC with one character, waits for the rest, in
  // milliseconds: a person's Esc or Alt+key comes alone.
  static constexpr std::int64_t ESC_TIMEOUT_MS = 25;
  // How long a sequence that has begun waits for its end, counted from its
  // ESC: a terminal's answer over a slow line or in pieces.
  static constexpr std::int64_t SEQUENCE_TIMEOUT_MS = 1000;
  // The most bytes held back of a CSI or SS3 sequence and of a string; a
  // longer one is garbage and is skipped up to its end.
  static constexpr std::size_t MAX_SEQUENCE = 64;
  static constexpr std::size_t MAX_STRING = 512;

  // Bytes that arrived at `now_ms`; the tokens they complete go to `out`.
  void feed(std::string_view bytes, std::int64_t now_ms, std::vector<Token>& out);
  // The time passes: an unfinished sequence whose time is up is given out
  // as what it holds, or dropped.
  void advance(std::int64_t now_ms, std::vector<Token>& out);
  // When advance() should next be called, while something is held back.
  std::optional<std::int64_t> deadline() const;
  std::size_t held() const { return held_.size(); }
  // While answers are on their way, a lone ESC is most likely the start of
  // one: it too waits as long as a sequence that has begun.
  void set_patient(bool on) { patient_ = on; }

 private:
  enum class State : std::uint8_t {
    Ground,
    Utf8,        // inside a multi-byte character
    Esc,         // after ESC
    EscEsc,      // after ESC ESC: Alt with a sequence, or two Esc keys
    EscP,        // after ESC P: a device control string, or Alt+P
    EscBracket,  // after ESC ]: an operating system command, or Alt+]
    Csi,
    LinuxFn,
    Ss3,
    String,
    StringEsc,  // ESC inside a string: the terminator, or a new sequence
    SkipCsi,
    SkipString,
    SkipStringEsc,
  };

  void byte(unsigned char b, std::int64_t now_ms, std::vector<Token>& out);
  void begin(State state, std::int64_t now_ms);
  void emit_text(char32_t cp, bool alt, std::vector<Token>& out);
  void emit_sequence(Token::Kind kind, std::vector<Token>& out);
  void emit_string(std::vector<Token>& out);
  void start_string(Token::Kind kind);
  void start_utf8(unsigned char lead, bool alt);
  void reset();
  bool waiting() const { return state_ != State::Ground; }
  // What is held may still be a key of its own: ESC, or ESC and one character.
  bool may_be_a_key() const;
  std::int64_t timeout() const;

  State state_ = State::Ground;
  bool alt_ = false;  // the sequence or character being read had an ESC before it
  Token::Kind string_kind_ = Token::Kind::Osc;
  std::string held_;  // the sequence so far (for strings: the body)
  char32_t cp_ = 0;
  int utf8_left_ = 0, utf8_length_ = 0;
  std::int64_t since_ = 0;  // when the held sequence began
  bool patient_ = false;
};

}  // namespace idm::host
