// SPDX-License-Identifier: GPL-3.0-or-later
// rigctld's plain answers to the three reads, split across reads at every
// byte, and everything that is not one: a malformed reply, never a value.
#include "host/rig/rig_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace idm::host::rig {
namespace {

using Status = RigReply::Status;

// The order matters: the parser pairs replies with queries in the order in which they were
// expected.
constexpr RigQuery ROUND[] = {RigQuery::Ptt, RigQuery::Frequency, RigQuery::Mode};

std::vector<RigReply> parse_round(std::string_view bytes, std::size_t chunk = 1000) {
  ReplyParser parser;
  // The queries must be announced before any bytes arrive, since a line that no query waits for is
  // malformed.
  parser.expect(ROUND, 3);
  std::vector<RigReply> out;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) parser.feed(bytes.substr(at, chunk), out);
  return out;
}

TEST(RigReply, TheQueryTableHoldsOnlyTheThreeReads) {
  EXPECT_EQ(query_line(RigQuery::Ptt), "t\n");
  EXPECT_EQ(query_line(RigQuery::Frequency), "f\n");
  EXPECT_EQ(query_line(RigQuery::Mode), "m\n");
  EXPECT_EQ(QUERY_LINES.size(), 3u);
}

TEST(RigReply, ARoundInAnyChunksGivesTheSameReplies) {
  const std::string round = "1\n14250000\nUSB\n2400\n";
  // Sizes run from 1, where every line is cut between its bytes, to 20, the whole round in one
  // piece. The four lines make three replies because the mode's answer takes two, the name and the
  // passband.
  for (std::size_t chunk = 1; chunk <= round.size(); ++chunk) {
    const auto replies = parse_round(round, chunk);
    ASSERT_EQ(replies.size(), 3u) << chunk;
    EXPECT_EQ(replies[0].status, Status::Ok);
    EXPECT_TRUE(replies[0].transmitting);
    EXPECT_EQ(replies[1].hz, 14'250'000);
    EXPECT_EQ(replies[2].mode_name(), "USB");
    EXPECT_EQ(replies[2].passband, 2400);
  }
}

TEST(RigReply, Values) {
  struct Case {
    std::string round;
    Status ptt, freq, mode;
    bool transmitting;
    std::int64_t hz;
  };
  // An RPRT line stands for a whole reply, even for the mode, so three lines can complete a round.
  // A fraction in the frequency is accepted, and so is a carriage return before the line end. A
  // frequency of 0 is malformed, but a passband of -1 is not.
  const Case cases[] = {
      {"0\n145000000\nFM\n15000\n", Status::Ok, Status::Ok, Status::Ok, false, 145'000'000},
      {"2\n7074000.000000\nPKTUSB\n3000\n", Status::Ok, Status::Ok, Status::Ok, true, 7'074'000},  // 2: mic
      {"0\r\n3573000\r\nCW\r\n500\r\n", Status::Ok, Status::Ok, Status::Ok, false, 3'573'000},
      {"RPRT -11\n145000000\nFM\n15000\n", Status::Error, Status::Ok, Status::Ok, false, 145'000'000},
      {"0\nRPRT -5\nRPRT -1\n", Status::Ok, Status::Error, Status::Error, false, 0},
      {"0\n0\nUSB\n-1\n", Status::Ok, Status::Malformed, Status::Ok, false, 0},
      {"-1\nabc\nusb\n2400\n2400\n", Status::Malformed, Status::Malformed, Status::Malformed, false, 0},
      {"1x\n14.2.5\nUSB\nwide\n", Status::Malformed, Status::Malformed, Status::Malformed, false, 0},
      {"\n1234567890123\nVERYLONGMODENAME1\n", Status::Malformed, Status::Malformed, Status::Malformed, false,
       0},
  };
  for (const Case& c : cases) {
    const auto replies = parse_round(c.round);
    // At least three, because lines left over after a malformed reply can produce further replies.
    ASSERT_GE(replies.size(), 3u) << c.round;
    EXPECT_EQ(replies[0].status, c.ptt) << c.round;
    EXPECT_EQ(replies[1].status, c.freq) << c.round;
    EXPECT_EQ(replies[2].status, c.mode) << c.round;
    if (c.ptt == Status::Ok) {
      EXPECT_EQ(replies[0].transmitting, c.transmitting) << c.round;
    }
    if (c.freq == Status::Ok) {
      EXPECT_EQ(replies[1].hz, c.hz) << c.round;
    }
  }
  const auto error = parse_round("RPRT -11\n");
  // Two queries are still waiting, yet only the answered one yields a reply.
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].error, NOT_AVAILABLE);
}

TEST(RigReply, LinesNobodyAskedForAndOverlongLinesAreMalformed) {
  ReplyParser parser;
  std::vector<RigReply> out;
  parser.feed("0\n", out);  // nothing expected
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, Status::Malformed);

  out.clear();
  parser.expect(ROUND, 1);
  // The length alone condemns the line, as a single 1 would be a valid answer. The verdict comes
  // only with the line end, and it uses up the query, so the parser no longer waits.
  parser.feed(std::string(100'000, '1'), out);  // no line end: nothing kept beyond the bound
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(parser.awaiting());
  parser.feed("\n", out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].status, Status::Malformed);
  EXPECT_FALSE(parser.awaiting());
}

}  // namespace
}  // namespace idm::host::rig
