// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace idm::host::alsa {
namespace {

bool close_on_exec(int fd) {
  return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
}
bool non_blocking(int fd) {
  return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

TEST(AlsaDescriptors, OpenDescriptorsListsThisProcesssOwn) {
  const int fd = dup(2);
  const std::vector<int> fds = open_descriptors();
  close(fd);
  EXPECT_TRUE(std::is_sorted(fds.begin(), fds.end()));
  EXPECT_TRUE(std::binary_search(fds.begin(), fds.end(), fd));
  const std::vector<int> after = open_descriptors();
  EXPECT_FALSE(std::binary_search(after.begin(), after.end(), fd));
}

// Only what the library opened on its own changes: close-on-exec for all of
// it, non-blocking for a pipe it writes into. What was open before, and what
// is already close-on-exec (this program's own), stays as it is.
TEST(AlsaDescriptors, NewLibraryDescriptorsBecomeCloseOnExecAndPipesNonBlocking) {
  int old_pipe[2];
  ASSERT_EQ(pipe(old_pipe), 0);
  const std::vector<int> before = open_descriptors();
  int lib_pipe[2], own_pipe[2];
  ASSERT_EQ(pipe(lib_pipe), 0);
  ASSERT_EQ(pipe2(own_pipe, O_CLOEXEC), 0);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  const int lib_file = dup(fileno(file));  // dup leaves close-on-exec off

  adopt_new_descriptors(before);

  struct Expect {
    const char* what;
    int fd;
    bool cloexec, nonblock;
  };
  for (const Expect& e : {Expect{"the library's pipe, write end", lib_pipe[1], true, true},
                          Expect{"the library's pipe, read end", lib_pipe[0], true, false},
                          Expect{"the library's file", lib_file, true, false},
                          Expect{"a pipe open before", old_pipe[1], false, false},
                          Expect{"the program's own pipe", own_pipe[1], true, false}}) {
    EXPECT_EQ(close_on_exec(e.fd), e.cloexec) << e.what;
    EXPECT_EQ(non_blocking(e.fd), e.nonblock) << e.what;
  }
  for (int fd : {old_pipe[0], old_pipe[1], lib_pipe[0], lib_pipe[1], own_pipe[0], own_pipe[1], lib_file})
    close(fd);
  std::fclose(file);
}

}  // namespace
}  // namespace idm::host::alsa
