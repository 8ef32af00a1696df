#include "testing/runtime/loop_check.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/coroutine.h"

namespace tavik_testing {

std::vector<int> open_fds() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(fds.begin(), fds.end());
  return fds;
}

void expect_nothing_left(const std::vector<int>& fds_before) {
  const auto& left = async::internal::event_loop::last_loop_leftovers();
  EXPECT_EQ(left.descriptors, 0u) << "descriptors left attached";
  EXPECT_EQ(left.timers, 0u) << "timers left";
  EXPECT_EQ(left.child_waiters, 0u);
  EXPECT_EQ(left.job_waiters, 0u);
  EXPECT_EQ(left.running_jobs, 0u);
  EXPECT_EQ(left.pending_jobs, 0u);
  EXPECT_EQ(async::internal::coroutine::live_coroutines(), 0) << "coroutines left";
  EXPECT_EQ(async::internal::coroutine::detail::live_async_frames, 0) << "frames left";
  EXPECT_EQ(open_fds(), fds_before) << "descriptors left open";
}

}  // namespace tavik_testing
