// The page in a real headless Chromium, driven by testing/browser/drive.js against the real
// daemon and server: pick the model, start a task, send a message, see the tool's result and
// the answer; then the page's further checks (testing/browser/checks.js), against the replies
// of testing/browser/checks_service.json: the work under way, a failed command, calls that
// never ran, a hostile Markdown reply, following the transcript, a reload, a reply that could
// not be kept and a service that refuses the key.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/daemon/test_end_to_end.h"
#include "core/json/json.h"
#include "core/json/parse.h"

namespace tavik::cmd::daemon {
namespace {

using core::json::Json;

// The driver's own limit for the walk and its checks; ctest's for the test is above it.
constexpr int kDriverTimeoutSeconds = 150;

const std::string kQuestion = "What does main print?";
const std::string kAnswer = "It prints hello from main.";

// The walk's replies, each taken only by its own turn, then the checks' replies.
Json script() {
  Json replies = test::read_then_answer("main.trw", kAnswer)["replies"];
  for (int turn = 0; turn < 2; ++turn) {
    replies[turn]["when"] = Json{{"user_text", kQuestion}, {"tool_messages", turn}};
  }
  const Json checks =
      core::json::parse(test::read_text(TAVIK_SOURCE_DIR "/testing/browser/checks_service.json"));
  for (const Json& reply : checks["replies"]) replies.push_back(reply);
  return Json{{"replies", replies}};
}

// The text of a message's content, a string or parts.
std::string text_of(const Json& message) {
  const Json& content = message["content"];
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  for (const Json& part : content) out += part.value("text", "");
  return out;
}

TEST(Browser, ThePageTalksToATaskInHeadlessChromium) {
  test::EndToEnd e2e(script());
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  e2e.tree.write("proj/main.trw", "fn main() {\n  print(\"hello from main\")\n}\n");
  const std::string checks = e2e.tree.mkdir("checks");
  const std::string screenshots = TAVIK_BINARY_DIR "/testing/browser";
  const std::string output = e2e.tree.path("driver-output.txt");
  test::ChildProcess driver("/usr/bin/env",
                            {"node",          TAVIK_SOURCE_DIR "/testing/browser/drive.js",
                             "--url",         "http://127.0.0.1:" + std::to_string(e2e.port) + "/",
                             "--model",       test::kModel,
                             "--cwd",         proj,
                             "--message",     kQuestion,
                             "--tool-result", "hello from main",
                             "--answer",      kAnswer,
                             "--screenshots", screenshots,
                             "--timeout",     std::to_string(kDriverTimeoutSeconds),
                             "--checks",      checks},
                            e2e.tree.path(), test::environment({}), output);
  const std::optional<int> status = driver.wait((kDriverTimeoutSeconds + 30) * 1000);
  EXPECT_EQ(status, 0) << "driver:\n"
                       << test::read_text(output) << "\ndaemon:\n"
                       << test::read_text(e2e.tree.path("daemon-output.txt"));

  // The refused run is on the daemon's console too, from the task's server.
  bool printed = false;
  for (const std::string& line : e2e.printed()) {
    printed = printed || line.starts_with("[ERROR] The run failed: HttpError(code=401, body=");
  }
  EXPECT_TRUE(printed) << test::read_text(e2e.tree.path("daemon-output.txt"));
  // The message of the refused run went to the model again, before the next one.
  std::vector<std::string> sent;
  for (const Json& request : e2e.service.requests()) {
    const Json& messages = request["json"]["messages"];
    if (messages.empty() || text_of(messages.back()).find("Second try") == std::string::npos) {
      continue;
    }
    for (const Json& m : messages) {
      if (m["role"] == "user") sent.push_back(text_of(m));
    }
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"First try: hello", "Second try: hello again?"}));
}

}  // namespace
}  // namespace tavik::cmd::daemon
