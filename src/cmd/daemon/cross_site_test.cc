// Another site's page in a real headless Chromium, driven by testing/browser/cross_site.js
// against the real daemon and a real task server: it cannot load their files as scripts of
// its own, and a link from it still opens their pages.
#include <gtest/gtest.h>

#include <string>

#include "cmd/daemon/test_end_to_end.h"
#include "core/json/json.h"
#include "core/json/parse.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::daemon {
namespace {

constexpr int kDriverTimeoutSeconds = 60;

const std::string kProbe = "const crossSiteProbe = 'read';\n";
const std::string kProbePage =
    "<!doctype html><title>probe</title><script src=\"probe.js\"></script>\n";

TEST(Browser, AnotherSitesPageCannotLoadOurFilesButItsLinksOpenOurPages) {
  tavik_testing::TempTree served("daemon-cross-site");
  served.write("probe.js", kProbe);
  served.write("index.html", kProbePage);
  test::EndToEnd e2e(core::json::Json{{"replies", core::json::Json::array()}}, test::kServer,
                     served.path());
  ASSERT_TRUE(e2e.listening);
  // A task's server serves its project directory.
  const std::string proj = e2e.tree.mkdir("proj");
  e2e.tree.write("proj/probe.js", kProbe);
  e2e.tree.write("proj/index.html", kProbePage);
  test::Answer created = e2e.create("t", proj);
  ASSERT_EQ(created.code, 201) << created.raw;
  const int task_port = core::json::parse(created.body)["task"]["port"];
  ASSERT_TRUE(test::poll_until([&]() { return test::accepts(task_port); }));

  const std::string output = e2e.tree.path("driver-output.txt");
  test::ChildProcess driver("/usr/bin/env",
                            {"node", TAVIK_SOURCE_DIR "/testing/browser/cross_site.js", "--target",
                             "http://localhost:" + std::to_string(e2e.port) + "/", "--target",
                             "http://localhost:" + std::to_string(task_port) + "/", "--timeout",
                             std::to_string(kDriverTimeoutSeconds)},
                            e2e.tree.path(), test::environment({}), output);
  const std::optional<int> status = driver.wait((kDriverTimeoutSeconds + 30) * 1000);
  EXPECT_EQ(status, 0) << "driver:\n"
                       << test::read_text(output) << "\ndaemon:\n"
                       << test::read_text(e2e.tree.path("daemon-output.txt"));
}

}  // namespace
}  // namespace tavik::cmd::daemon
