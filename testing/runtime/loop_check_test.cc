#include "testing/runtime/loop_check.h"

#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tavik_testing {
namespace {

// " 5 -> pipe:[123];", as the check names a descriptor.
std::string named(int fd) {
  char target[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
  EXPECT_GT(n, 0) << fd;
  return " " + std::to_string(fd) + " -> " + std::string(target, n > 0 ? n : 0) + ";";
}

// The messages of the failures that `run` reports.
std::vector<std::string> failures_of(const std::function<void()>& run) {
  ::testing::TestPartResultArray results;
  {
    const ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    run();
  }
  std::vector<std::string> messages;
  for (int i = 0; i < results.size(); ++i)
    messages.push_back(results.GetTestPartResult(i).message());
  return messages;
}

// However many times a snapshot lists the descriptors, one that a loop leaves open, or one of
// the test's own that it closes, stays so, and the check names it with what it pointed at.
TEST(LoopCheck, ADescriptorLeftOpenOrClosedMeanwhileIsNamed) {
  int outside[2] = {-1, -1};
  ASSERT_EQ(::pipe2(outside, O_CLOEXEC), 0);
  const std::string write_end = named(outside[1]);

  int inside[2] = {-1, -1};
  const std::vector<std::string> left_open = failures_of([&]() {
    run_loop([&]() -> async::Async<void> {
      EXPECT_EQ(::pipe2(inside, O_CLOEXEC), 0);
      co_return;
    });
  });
  ASSERT_GE(inside[1], 0);
  ASSERT_EQ(left_open.size(), 1u);
  const std::string named_inside = named(inside[0]) + named(inside[1]);
  EXPECT_TRUE(
      left_open[0].ends_with("descriptors left open:" + named_inside + " closed meanwhile:"))
      << left_open[0];
  ::close(inside[0]);
  ::close(inside[1]);

  const std::vector<std::string> closed = failures_of([&]() {
    run_loop([&]() -> async::Async<void> {
      ::close(outside[1]);
      co_return;
    });
  });
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].ends_with("descriptors left open: closed meanwhile:" + write_end))
      << closed[0];
  ::close(outside[0]);
}

}  // namespace
}  // namespace tavik_testing
