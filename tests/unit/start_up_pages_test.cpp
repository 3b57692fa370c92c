// SPDX-License-Identifier: GPL-3.0-or-later
// Dropping the start-up pages: the resident pages of read-only file mappings
// go, everything the process wrote stays.
#include "host/terminal/start_up_pages.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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

// The resident size in kB of the mapping that starts at `at`, from smaps.
long resident_kb(const void* at) {
  char start[32];
  std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(at));
  std::ifstream smaps("/proc/self/smaps");
  bool in = false;
  for (std::string line; std::getline(smaps, line);) {
    if (line.rfind(start, 0) == 0) in = true;
    if (in && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

TEST(StartUpPages, ReadOnlyFilePagesLeaveWrittenOnesStay) {
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t size = static_cast<std::size_t>(16 * page);
  char path[] = "/tmp/idm-start-up-pages-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  const std::string contents(size, 'f');
  ASSERT_EQ(::write(fd, contents.data(), size), static_cast<ssize_t>(size));
  // Read-only and only read, like code and constants: its pages can go.
  auto* read_only = static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
  // Written, then made read-only, like relocated tables: its pages stay.
  auto* written = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
  ::close(fd);
  ASSERT_NE(read_only, MAP_FAILED);
  ASSERT_NE(written, MAP_FAILED);
  std::memset(written, 'w', static_cast<std::size_t>(page));
  ASSERT_EQ(::mprotect(written, size, PROT_READ), 0);
  long sum = 0;
  for (std::size_t at = 0; at < size; at += static_cast<std::size_t>(page)) sum += read_only[at];
  EXPECT_EQ(sum, 16 * 'f');
  EXPECT_EQ(resident_kb(read_only), 16 * page / 1024);

  release_start_up_pages();
  EXPECT_EQ(resident_kb(read_only), 0);
  EXPECT_GT(resident_kb(written), 0);
  EXPECT_EQ(written[0], 'w');
  EXPECT_EQ(written[page - 1], 'w');
  EXPECT_EQ(read_only[0], 'f');  // read again from the file
  ::munmap(const_cast<char*>(read_only), size);
  ::munmap(written, size);
}

}  // namespace
}  // namespace idm::host
