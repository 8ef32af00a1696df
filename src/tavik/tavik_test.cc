/*
 * Runs `Tavik::new_` on a loop against temporary home and working directories and checks what it
 * assembles, logs and raises. `Fixture` supplies the directories, points HOME at the first and
 * collects the log records, whose `msg` values show how far the assembly got. The failure tests
 * catch inside the coroutine and keep the error as a string, where the initial "ok" stands for no
 * error. `system_prompt` is checked apart, without a fixture.
 */
#include "tavik/tavik.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/test_access.h"
#include "core/json/json.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "openai/message_param.h"
#include "prompt/prompt.h"
#include "tavik/model_not_configured.h"
#include "testing/errors/error_text.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"
#include "tools/search_files/prompt.h"
#include "tools/todo_read/prompt.h"
#include "tools/todo_write/prompt.h"
#include "tools/tool_set.h"

namespace tavik {
namespace {

using core::json::Json;
namespace pino = internal::pino;

// Two entries, so that asking for `second` cannot be satisfied by code that just takes the first
// one.
constexpr std::string_view kCatalogue = R"([
  {"name": "first", "model_name": "m1", "model_type": "saas/openai", "api_key": "k1",
   "base_url": "http://127.0.0.1:9/v1"},
  {"name": "second", "model_name": "m2", "model_type": "saas/openai", "api_key": "k2",
   "base_url": "http://127.0.0.1:9/v1"}
])";

struct Fixture {
  tavik_testing::TempTree home{"tavik-home"};
  tavik_testing::TempTree work{"tavik-work"};
  // Declared after `home`, whose path it needs: members are built in this order and destroyed in
  // reverse, so the variable goes before the directory does.
  tavik_testing::ScopedEnv home_variable{"HOME", home.path()};
  std::shared_ptr<std::vector<Json>> records = std::make_shared<std::vector<Json>>();

  pino::Logger logger() const {
    return pino::logger("server", pino::Transport::callback(
                                      [r = records](const Json& record) { r->push_back(record); }));
  }
  std::vector<std::string> msgs() const {
    std::vector<std::string> out;
    for (const Json& r : *records) out.push_back(r["msg"].get<std::string>());
    return out;
  }
};

TEST(Tavik, NewAssemblesTheAgentWithItsToolsAndTheSystemMessageFirst) {
  Fixture f;
  f.home.write(".vornagent/models/models.json", std::string(kCatalogue));
  // Optional because `Tavik` has no default constructor and is built inside the coroutine.
  // Declared after `f`, it is destroyed before the directories.
  std::optional<Tavik> tavik;
  tavik_testing::run_loop([&]() -> async::Async<void> {
    tavik.emplace(co_await Tavik::new_(f.logger(), "second", f.work.path()));
  });
  ASSERT_TRUE(tavik.has_value());
  EXPECT_EQ(agent::TestAccess::model(*tavik->agent).name, "second");
  EXPECT_EQ(tavik->agent->cwd(), f.work.path());
  EXPECT_EQ(tavik->processes->directory(), f.work.path());

  std::vector<std::string> tools;
  for (const tool::AgentTool& t : tavik->agent->tools()) tools.push_back(t.desc().name);
  std::vector<std::string> order;
  for (const auto& d : tools::declarations()) order.push_back(d->name);
  EXPECT_EQ(tools, order);
  std::vector<std::string> expected_msgs = {"ModelLoaded"};
  expected_msgs.insert(expected_msgs.end(), 8, "ToolAdded");
  expected_msgs.push_back("MessageAdded");
  EXPECT_EQ(f.msgs(), expected_msgs);
  std::vector<std::string> announced;
  for (const Json& r : *f.records) {
    if (r["msg"] == "ToolAdded") announced.push_back(r["tool"]["name"].get<std::string>());
  }
  EXPECT_EQ(announced, tools);

  ASSERT_EQ(agent::TestAccess::pending(*tavik->agent).size(), 1u);
  const Json system = agent::TestAccess::pending(*tavik->agent).front().to_json();
  EXPECT_EQ(system, (Json{{"role", "system"}, {"content", system_prompt()}}));
  EXPECT_EQ(f.records->back()["message"], system);
}

TEST(Tavik, TheSystemPromptIsItsFiveTextsJoinedByLineFeeds) {
  const std::string expected =
      std::string(prompt::prelude()) + "\n" + std::string(prompt::tarrow()) + "\n" +
      std::string(tools::todo_read::prompt()) + "\n" + std::string(tools::todo_write::prompt()) +
      "\n" + std::string(tools::search_files::prompt);
  EXPECT_EQ(system_prompt(), expected);
}

TEST(Tavik, NoModelIsModelNotConfigured) {
  struct Case {
    int line;
    bool catalogue;
    std::optional<std::string> name;
  };
  // An empty name counts as a name that matches nothing, not as a request for the default choice.
  // Leaving the name out is tried only without a catalogue, where there is nothing to choose from.
  const Case cases[] = {
      {__LINE__, true, "third"},
      {__LINE__, true, ""},
      {__LINE__, false, std::nullopt},
      {__LINE__, false, "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f;
    if (c.catalogue) f.home.write(".vornagent/models/models.json", std::string(kCatalogue));
    std::string outcome = "ok";
    tavik_testing::run_loop([&]() -> async::Async<void> {
      try {
        co_await Tavik::new_(f.logger(), c.name, f.work.path());
      } catch (...) {
        outcome = tavik_testing::error_text(std::current_exception());
      }
    });
    EXPECT_EQ(outcome, "tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured");
    // `ModelLoaded` is logged even here, so it does not mean that a model was chosen. Its being
    // the only record shows that no tool or message was added.
    EXPECT_EQ(f.msgs(), (std::vector<std::string>{"ModelLoaded"}));
  }
}

TEST(Tavik, AMalformedCatalogueIsRaised) {
  Fixture f;
  f.work.write(".vornagent/models/models.json", "[{");
  std::string outcome = "ok";
  tavik_testing::run_loop([&]() -> async::Async<void> {
    try {
      co_await Tavik::new_(f.logger(), std::nullopt, f.work.path());
    } catch (...) {
      outcome = tavik_testing::error_text(std::current_exception());
    }
  });
  EXPECT_EQ(outcome, "Unexpected end of file");
  // Not even `ModelLoaded` is logged, unlike in the test above: parsing fails before that record.
  EXPECT_TRUE(f.records->empty());
}

// A NUL ends a path for the system: the directory before it would be served in its place.
TEST(Tavik, AWorkingDirectoryHoldingANulIsRefusedBeforeAnythingIsRead) {
  Fixture f;
  // A valid catalogue in the directory before the NUL: had the path been cut there, a model would
  // be found and the outcome would stay "ok".
  f.work.write(".vornagent/models/models.json", std::string(kCatalogue));
  std::string outcome = "ok";
  tavik_testing::run_loop([&]() -> async::Async<void> {
    try {
      // The explicit length 7, one NUL plus the six characters of `/other`, is needed because a
      // string built from the bare literal would stop at the NUL and be empty.
      co_await Tavik::new_(f.logger(), std::nullopt, f.work.path() + std::string("\0/other", 7));
    } catch (...) {
      outcome = tavik_testing::error_text(std::current_exception());
    }
  });
  EXPECT_EQ(outcome, R"(Failure("the working directory must not contain a NUL character"))");
  EXPECT_TRUE(f.records->empty());
}

}  // namespace
}  // namespace tavik
