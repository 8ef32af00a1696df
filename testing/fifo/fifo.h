// FIFOs in a test's tree that cannot hang the test.
//
// Code that opens a FIFO the blocking way waits for the other end for ever, and a test of such
// code would hang instead of failing. A `Fifos` makes the FIFOs, and should the test still run
// `kReleaseAfterMs` later, it keeps opening each of them from both ends (and closing it again)
// until the test ends: every open that waits then returns, a reader finds the end at once and
// a writer a closed pipe, and the test fails on what it got. Code that never blocks on a FIFO
// never notices. Failures to make a FIFO abort the test program.
//
//   tavik_testing::Fifos fifos({tree.path("pipe")});
//   EXPECT_EQ(call_tool(tool, R"({"path":"pipe"})").text, "...Not a regular file...");
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tavik_testing {

class Fifos {
 public:
  // Far beyond what any call that does not wait takes, even under the sanitizers.
  static constexpr int kReleaseAfterMs = 20'000;

  // Makes each path a FIFO (its directory made as needed), and returns once the watchdog
  // thread is waiting: its start, where the sanitizers may hold a descriptor of their own for
  // an instant, is over before the test goes on to take its snapshot of the descriptors.
  explicit Fifos(std::vector<std::string> paths);
  ~Fifos();
  Fifos(const Fifos&) = delete;
  Fifos& operator=(const Fifos&) = delete;

 private:
  void watch();

  std::vector<std::string> paths_;
  std::mutex mutex_;
  std::condition_variable ended_;
  std::condition_variable started_;
  bool watching_ = false;
  bool done_ = false;
  std::thread watchdog_;
};

}  // namespace tavik_testing
