// SPDX-License-Identifier: GPL-3.0-or-later
// The replies of rigctld's plain protocol to the three reads the program
// asks for, parsed from the bytes as they come. Pure: no socket, no clock.
// Lines are bounded and anything that is not a well-formed reply is a
// malformed one, never a crash or an unbounded buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace idm::host::rig {

// The only commands the program ever sends to a rig: three reads.
enum class RigQuery : std::uint8_t { Ptt, Frequency, Mode };

// The one table of the bytes sent for each: nothing else is ever written to
// the rig's connection, so nothing that sets or keys the rig can be.
inline constexpr std::array<std::string_view, 3> QUERY_LINES = {"t\n", "f\n", "m\n"};

inline constexpr std::string_view query_line(RigQuery query) {
  return QUERY_LINES[static_cast<std::size_t>(query)];
}

// Hamlib's codes for "this rig has no such function".
inline constexpr int NOT_IMPLEMENTED = -4, NOT_AVAILABLE = -11;

inline constexpr std::size_t MAX_MODE = 15;  // characters of a mode name

struct RigReply {
  enum class Status : std::uint8_t { Ok, Error, Malformed };
  RigQuery query = RigQuery::Ptt;
  Status status = Status::Ok;
  int error = 0;                          // Error: the RPRT code (negative)
  bool transmitting = false;              // Ptt: any value other than 0
  std::int64_t hz = 0;                    // Frequency, whole hertz
  std::array<char, MAX_MODE + 1> mode{};  // Mode: the name, NUL-terminated
  std::int32_t passband = 0;              // Mode: hertz

  std::string_view mode_name() const { return std::string_view(mode.data()); }
};

class ReplyParser {
 public:
  // Longest line taken; a longer one is a malformed reply.
  static constexpr std::size_t MAX_LINE = 64;
  static constexpr std::size_t MAX_PENDING = 3;

  // The replies to these queries are expected next, in this order (a
  // round sent in one write). Forgets anything half-read.
  void expect(const RigQuery* queries, std::size_t count);
  void reset() { expect(nullptr, 0); }
  bool awaiting() const { return next_ < count_; }

  // Takes bytes as they arrive; appends each completed reply to `out`. A
  // line that comes when none is expected is a malformed reply too.
  void feed(std::string_view bytes, std::vector<RigReply>& out);

  // The parsers of single lines, for the tests.
  static bool parse_rprt(std::string_view line, int& code);
  static bool parse_frequency(std::string_view line, std::int64_t& hz);
  static bool parse_integer(std::string_view line, std::int64_t& value);
  static bool parse_mode(std::string_view line, std::array<char, MAX_MODE + 1>& mode);

 private:
  void line_done(std::vector<RigReply>& out);

  std::array<RigQuery, MAX_PENDING> pending_{};
  std::size_t count_ = 0, next_ = 0;
  std::array<char, MAX_LINE> line_{};
  std::size_t length_ = 0;
  bool overlong_ = false;
  bool mode_line_seen_ = false;  // the mode's first line is in reply_
  RigReply reply_;
};

}  // namespace idm::host::rig
