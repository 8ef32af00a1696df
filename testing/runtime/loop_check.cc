#include "testing/runtime/loop_check.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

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

FdSnapshot snapshot_fds() {
  FdSnapshot snapshot{open_fds(), {}};
  for (int fd : snapshot.fds) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    snapshot.targets.push_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
  }
  return snapshot;
}

namespace {

// "5 -> pipe:[123]" for each descriptor of `a` that `b` lacks.
std::string missing_from(const FdSnapshot& a, const FdSnapshot& b) {
  std::string out;
  for (std::size_t i = 0; i < a.fds.size(); ++i) {
    if (std::find(b.fds.begin(), b.fds.end(), a.fds[i]) != b.fds.end()) continue;
    out += " " + std::to_string(a.fds[i]) + " -> " + a.targets[i] + ";";
  }
  return out;
}

}  // namespace

void expect_nothing_left(const FdSnapshot& fds_before) {
  const auto& left = async::internal::event_loop::last_loop_leftovers();
  EXPECT_EQ(left.descriptors, 0u) << "descriptors left attached";
  EXPECT_EQ(left.timers, 0u) << "timers left";
  EXPECT_EQ(left.child_waiters, 0u);
  EXPECT_EQ(left.job_waiters, 0u);
  EXPECT_EQ(left.running_jobs, 0u);
  EXPECT_EQ(left.pending_jobs, 0u);
  EXPECT_EQ(async::internal::coroutine::live_coroutines(), 0) << "coroutines left";
  EXPECT_EQ(async::internal::coroutine::detail::live_async_frames, 0) << "frames left";
  const FdSnapshot after = snapshot_fds();
  EXPECT_EQ(after.fds, fds_before.fds)
      << "descriptors left open:" << missing_from(after, fds_before)
      << " closed meanwhile:" << missing_from(fds_before, after);
}

}  // namespace tavik_testing
