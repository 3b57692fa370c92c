// SPDX-License-Identifier: GPL-3.0-or-later
// Random bytes as rigctld's answers, in random pieces, to random rounds of
// the three reads. Checks that how the bytes are split does not change the
// replies, that no reply outnumbers the lines, that a value is only ever
// one the protocol allows, and that nothing beyond a line is kept.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/rig/rig_reply.h"

namespace {

using idm::host::rig::ReplyParser;
using idm::host::rig::RigQuery;
using idm::host::rig::RigReply;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool same(const RigReply& a, const RigReply& b) {
  return a.query == b.query && a.status == b.status && a.error == b.error &&
         a.transmitting == b.transmitting && a.hz == b.hz && a.mode == b.mode && a.passband == b.passband;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte chooses the round, the second how the rest is split.
  RigQuery round[3];
  std::size_t count = 0;
  for (int bit = 0; bit < 3; ++bit)
    if (data[0] & (1 << bit)) round[count++] = static_cast<RigQuery>(bit);
  const std::size_t piece = 1 + data[1] % 17;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 2), size - 2);

  ReplyParser whole, split;
  whole.expect(round, count);
  split.expect(round, count);
  std::vector<RigReply> a, b;
  whole.feed(bytes, a);
  for (std::size_t at = 0; at < bytes.size(); at += piece) split.feed(bytes.substr(at, piece), b);

  check(a.size() == b.size());
  std::size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  check(a.size() <= lines);
  for (std::size_t i = 0; i < a.size(); ++i) {
    check(same(a[i], b[i]));
    const RigReply& r = a[i];
    if (r.status != RigReply::Status::Ok) continue;
    if (r.query == RigQuery::Frequency) check(r.hz > 0 && r.hz < 1'000'000'000'000);
    if (r.query == RigQuery::Mode) {
      check(!r.mode_name().empty() && r.mode_name().size() <= idm::host::rig::MAX_MODE);
      for (char c : r.mode_name()) check((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
  }
  check(whole.awaiting() == split.awaiting());
  return 0;
}
