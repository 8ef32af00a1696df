// The page in a real headless Chromium, driven by testing/browser/drive.js against the real
// daemon and server: pick the model, start a task, send a message, see the tool's result and
// the answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/daemon/test_end_to_end.h"
#include "core/json/json.h"

namespace tavik::cmd::daemon {
namespace {

// The driver's own limit for the walk; ctest's for the test is above it.
constexpr int kDriverTimeoutSeconds = 120;

TEST(Browser, ThePageTalksToATaskInHeadlessChromium) {
  test::EndToEnd e2e(test::read_then_answer("main.trw", "It prints hello from main."));
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  e2e.tree.write("proj/main.trw", "fn main() {\n  print(\"hello from main\")\n}\n");
  const std::string screenshots = TAVIK_BINARY_DIR "/testing/browser";
  const std::string output = e2e.tree.path("driver-output.txt");
  test::Child driver("/usr/bin/env",
                     {"node", TAVIK_SOURCE_DIR "/testing/browser/drive.js", "--url",
                      "http://127.0.0.1:" + std::to_string(e2e.port) + "/", "--model", test::kModel,
                      "--cwd", proj, "--message", "What does main print?", "--tool-result",
                      "hello from main", "--answer", "It prints hello from main.", "--screenshots",
                      screenshots, "--timeout", std::to_string(kDriverTimeoutSeconds)},
                     e2e.tree.path(), {}, output);
  const std::optional<int> status = driver.wait_for((kDriverTimeoutSeconds + 30) * 1000);
  EXPECT_EQ(status, 0) << "driver:\n"
                       << test::read_text(output) << "\ndaemon:\n"
                       << test::read_text(e2e.tree.path("daemon-output.txt"));
}

}  // namespace
}  // namespace tavik::cmd::daemon
