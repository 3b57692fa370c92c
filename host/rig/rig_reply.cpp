// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/rig/rig_reply.h"

#include <algorithm>

namespace idm::host::rig {

namespace {

// Turns the rig's byte stream into one RigReply for each query announced to expect(). feed()
// gathers bytes into a bounded line, and each newline passes that line to line_done(), which reads
// it as the answer to the query at next_ with the parsers of single lines. A line's meaning comes
// from its position alone, so expect() has to run before the answers of a round are fed in. A mode
// answer spans two lines, and its first half waits in reply_ meanwhile.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void ReplyParser::expect(const RigQuery* queries, std::size_t count) {
  // The cut keeps the loop inside pending_. reset() passes a null pointer with a count of 0, so
  // the pointer is never read.
  count_ = std::min(count, MAX_PENDING);
  for (std::size_t i = 0; i < count_; ++i) pending_[i] = queries[i];
  next_ = 0;
  length_ = 0;
  overlong_ = false;
  mode_line_seen_ = false;
}

// `value` is written only on success. A lone "-" fails, because nothing is left for all_digits()
// to accept.
bool ReplyParser::parse_integer(std::string_view line, std::int64_t& value) {
  bool negative = false;
  if (!line.empty() && line.front() == '-') {
    negative = true;
    line.remove_prefix(1);
  }
  // At most 12 digits: no overflow, and no rig reports more.
  if (!all_digits(line) || line.size() > 12) return false;
  std::int64_t v = 0;
  for (char c : line) v = v * 10 + (c - '0');
  value = negative ? -v : v;
  return true;
}

bool ReplyParser::parse_rprt(std::string_view line, int& code) {
  constexpr std::string_view PREFIX = "RPRT ";
  if (!line.starts_with(PREFIX)) return false;
  std::int64_t value = 0;
  // The range is checked on the 64-bit value, before the cast to int could lose anything.
  if (!parse_integer(line.substr(PREFIX.size()), value) || value < -1000 || value > 1000) return false;
  code = static_cast<int>(value);
  return true;
}

bool ReplyParser::parse_frequency(std::string_view line, std::int64_t& hz) {
  // Whole hertz, perhaps with a fraction that is dropped ("14250000.000000").
  const std::size_t dot = line.find('.');
  // Without a dot, `dot` is npos and the whole line is taken. "14250000." passes as 14250000,
  // while ".5" fails because its whole part is empty.
  const std::string_view whole = line.substr(0, dot);
  if (dot != std::string_view::npos && dot + 1 < line.size() && !all_digits(line.substr(dot + 1)))
    return false;
  if (!all_digits(whole) || whole.size() > 12) return false;
  std::int64_t value = 0;
  if (!parse_integer(whole, value) || value <= 0) return false;
  hz = value;
  return true;
}

bool ReplyParser::parse_mode(std::string_view line, std::array<char, MAX_MODE + 1>& mode) {
  if (line.empty() || line.size() > MAX_MODE) return false;
  for (char c : line)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) return false;
  mode.fill('\0');
  std::copy(line.begin(), line.end(), mode.begin());
  return true;
}

void ReplyParser::feed(std::string_view bytes, std::vector<RigReply>& out) {
  for (const char c : bytes) {
    if (c == '\n') {
      line_done(out);
      length_ = 0;
      overlong_ = false;
    } else if (length_ < MAX_LINE) {
      line_[length_++] = c;
    } else {
      // The surplus is dropped but the flag stays until the newline, so a line of 70 bytes gives
      // one malformed reply instead of two lines.
      overlong_ = true;
    }
  }
}

void ReplyParser::line_done(std::vector<RigReply>& out) {
  std::string_view line(line_.data(), length_);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (next_ >= count_) {
    RigReply stray;
    stray.status = RigReply::Status::Malformed;
    out.push_back(stray);
    return;
  }
  RigReply& r = reply_;
  // On the second line of a mode answer reply_ already holds the mode name, so it must not be
  // cleared.
  if (!mode_line_seen_) {
    r = RigReply{};
    r.query = pending_[next_];
  }
  const auto finish = [&](RigReply::Status status) {
    r.status = status;
    out.push_back(r);
    mode_line_seen_ = false;
    ++next_;
  };
  if (overlong_) return finish(RigReply::Status::Malformed);
  // An error answer is a single line whatever the query, so it is looked for before the query's
  // own format. "RPRT -11" to a mode query finishes it at once, with no passband line awaited.
  if (!mode_line_seen_ && parse_rprt(line, r.error)) return finish(RigReply::Status::Error);
  std::int64_t value = 0;
  switch (r.query) {
    case RigQuery::Ptt:
      if (!parse_integer(line, value) || value < 0) return finish(RigReply::Status::Malformed);
      r.transmitting = value != 0;
      return finish(RigReply::Status::Ok);
    case RigQuery::Frequency:
      return finish(parse_frequency(line, r.hz) ? RigReply::Status::Ok : RigReply::Status::Malformed);
    case RigQuery::Mode:
      if (!mode_line_seen_) {
        if (!parse_mode(line, r.mode)) return finish(RigReply::Status::Malformed);
        mode_line_seen_ = true;  // the passband follows on a line of its own
        return;
      }
      if (!parse_integer(line, value) || value < -1'000'000'000 || value > 1'000'000'000)
        return finish(RigReply::Status::Malformed);
      r.passband = static_cast<std::int32_t>(value);
      return finish(RigReply::Status::Ok);
  }
}

}  // namespace idm::host::rig
