// Dropping the start-up pages keeps everything the process wrote.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/terminal/start_up_pages.h"

namespace idm::host {
namespace {

int compare_ints(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

std::string written_at_start = std::string(100, 'x') + "made at start";

TEST(StartUpPages, ReleasedTwiceTheProcessKeepsItsDataAndItsLibraryCalls) {
  for (int round = 0; round < 2; ++round) {
    release_start_up_pages();
    // Calls through the relocated tables of libc, with a pointer to this program's code.
    std::vector<int> values = {5, 3, 9, 1};
    std::qsort(values.data(), values.size(), sizeof(int), compare_ints);
    EXPECT_EQ(values, (std::vector<int>{1, 3, 5, 9}));
    EXPECT_EQ(std::strlen("abc"), 3u);
    EXPECT_EQ(written_at_start.substr(100), "made at start");
  }
}

}  // namespace
}  // namespace idm::host
