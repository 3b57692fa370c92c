// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/local_minute_cache.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace idm::host {
namespace {

// Sets TZ for one test and puts the previous value back.
class ZoneScope {
 public:
  explicit ZoneScope(const char* zone) {
    if (const char* old = std::getenv("TZ")) previous_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneScope() {
    if (previous_)
      ::setenv("TZ", previous_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

void expect_same(const std::tm& got, std::time_t t) {
  std::tm want{};
  ::localtime_r(&t, &want);
  ASSERT_EQ(got.tm_year, want.tm_year) << t;
  ASSERT_EQ(got.tm_mon, want.tm_mon) << t;
  ASSERT_EQ(got.tm_mday, want.tm_mday) << t;
  ASSERT_EQ(got.tm_hour, want.tm_hour) << t;
  ASSERT_EQ(got.tm_min, want.tm_min) << t;
  ASSERT_EQ(got.tm_sec, want.tm_sec) << t;
  ASSERT_EQ(got.tm_isdst, want.tm_isdst) << t;
  ASSERT_EQ(got.tm_gmtoff, want.tm_gmtoff) << t;
}

// The host's form, with the hundredths it was given.
void expect_same(const LocalTime& got, std::time_t t) {
  std::tm want{};
  ::localtime_r(&t, &want);
  ASSERT_EQ(got.year, want.tm_year + 1900) << t;
  ASSERT_EQ(got.month, want.tm_mon + 1) << t;
  ASSERT_EQ(got.day, want.tm_mday) << t;
  ASSERT_EQ(got.hour, want.tm_hour) << t;
  ASSERT_EQ(got.minute, want.tm_min) << t;
  ASSERT_EQ(got.second, want.tm_sec) << t;
  ASSERT_EQ(got.hundredths, 42) << t;
}

// Both forms, each from a cache of its own, so that each converts for itself.
struct Caches {
  LocalMinuteCache parts, local;
  void expect_same(std::time_t t) {
    ::idm::host::expect_same(parts.at(t), t);
    ::idm::host::expect_same(local.local_time(t, 42), t);
  }
};

// The instants of 2026 at which the zone's offset from UTC changes, found by
// the hour and then to the second.
std::vector<std::time_t> offset_changes(std::time_t from, std::time_t to) {
  const auto offset = [](std::time_t t) {
    std::tm parts{};
    ::localtime_r(&t, &parts);
    return parts.tm_gmtoff;
  };
  std::vector<std::time_t> changes;
  for (std::time_t t = from; t + 3600 <= to; t += 3600) {
    if (offset(t) == offset(t + 3600)) continue;
    std::time_t lo = t, hi = t + 3600;  // offset(lo) != offset(hi)
    while (hi - lo > 1) {
      const std::time_t mid = lo + (hi - lo) / 2;
      (offset(mid) == offset(lo) ? lo : hi) = mid;
    }
    changes.push_back(hi);
  }
  return changes;
}

constexpr std::time_t YEAR_2026 = 1767225600;  // 2026-01-01 00:00:00 UTC

// Each second around every offset change of the year, in zones whose
// changes are by an hour, by half an hour (Lord Howe Island), or none, and
// with offsets of half and three quarters of an hour.
TEST(LocalMinuteCache, AgreesWithTheConversionAcrossEveryChangeOfOffset) {
  struct Case {
    const char* zone;
    std::size_t changes;
  };
  for (const Case& c : {Case{"America/New_York", 2}, Case{"Europe/London", 2}, Case{"Australia/Lord_Howe", 2},
                        Case{"Asia/Kolkata", 0}, Case{"Asia/Kathmandu", 0}, Case{"UTC", 0}}) {
    SCOPED_TRACE(c.zone);
    const ZoneScope zone(c.zone);
    const std::vector<std::time_t> changes = offset_changes(YEAR_2026, YEAR_2026 + 366 * 86400);
    ASSERT_EQ(changes.size(), c.changes);
    Caches cache;
    for (const std::time_t change : changes)
      for (std::time_t t = change - 7200; t < change + 7200; ++t) cache.expect_same(t);
    // A day in steps of 7 seconds, without a change.
    for (std::time_t t = YEAR_2026 + 40 * 86400; t < YEAR_2026 + 41 * 86400; t += 7) cache.expect_same(t);
  }
}

TEST(LocalMinuteCache, ClockSetBackOrForwardConvertsAgain) {
  const ZoneScope zone("Europe/Berlin");
  Caches cache;
  const std::time_t t = YEAR_2026 + 100 * 86400 + 30;
  for (const std::time_t at : {t, t - 1, t - 3600, t + 59, t - 31, t - 30, t + 86400 * 200, t})
    cache.expect_same(at);
}

}  // namespace
}  // namespace idm::host
