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

namespace {

// Every snapshot lists the descriptors this many times over. Other threads of a test (a helper
// thread starting up, a background reaper) may hold a descriptor of their own for an instant:
// the sanitizers' check of an object's dynamic type tries the memory on a pipe that they open
// and close at once. Such a descriptor is gone, or is another pipe under the same number, by
// the next listing, while one the code under test left open or closed stays as it is.
constexpr int kListings = 3;

// One pass over the descriptors, with what each names; "?" for one closed before its name
// could be read.
FdSnapshot list_fds() {
  FdSnapshot listing;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return listing;
  int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    if (fd != own) listing.fds.push_back(fd);
  }
  ::closedir(dir);
  std::sort(listing.fds.begin(), listing.fds.end());
  for (int fd : listing.fds) {
    char target[512];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    listing.targets.push_back(n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "?");
  }
  return listing;
}

// The entries of `kept` that `listing` shows too, naming the same thing.
FdSnapshot also_in(const FdSnapshot& kept, const FdSnapshot& listing) {
  FdSnapshot both;
  for (std::size_t i = 0; i < kept.fds.size(); ++i) {
    const auto at = std::find(listing.fds.begin(), listing.fds.end(), kept.fds[i]);
    if (at == listing.fds.end()) continue;
    const std::string& target = listing.targets[static_cast<std::size_t>(at - listing.fds.begin())];
    if (target == "?" || target != kept.targets[i]) continue;
    both.fds.push_back(kept.fds[i]);
    both.targets.push_back(target);
  }
  return both;
}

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

std::vector<int> open_fds() {
  return snapshot_fds().fds;
}

FdSnapshot snapshot_fds() {
  FdSnapshot lasting = list_fds();
  for (int i = 1; i < kListings; ++i) lasting = also_in(lasting, list_fds());
  return lasting;
}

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
