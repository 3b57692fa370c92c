// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace idm::host::alsa {

// Finds the descriptors opened since an earlier snapshot and sets close-on-exec on those lacking
// it; of these, the write ends of pipes are also made non-blocking and returned. Take the snapshot
// with open_descriptors() before the opening call, as the binary search needs its sorted order.
std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return fds;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const int fd = std::atoi(entry->d_name);
    // The listing includes the descriptor that reads the directory, which closedir() is about to
    // end.
    if (fd != own) fds.push_back(fd);
  }
  closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

std::vector<int> adopt_new_descriptors(const std::vector<int>& before) {
  std::vector<int> pipes;
  for (const int fd : open_descriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    const int fd_flags = fcntl(fd, F_GETFD);
    // A new descriptor that already has close-on-exec is left untouched and is not returned, even
    // if it is a pipe.
    if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) != 0) continue;
    fcntl(fd, F_SETFD, fd_flags | FD_CLOEXEC);
    struct stat st {};
    const int status = fcntl(fd, F_GETFL);
    if (status >= 0 && (status & O_ACCMODE) == O_WRONLY && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      if (fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0) pipes.push_back(fd);
    }
  }
  return pipes;
}

}  // namespace idm::host::alsa
