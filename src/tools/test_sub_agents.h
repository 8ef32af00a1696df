// What the tests of the tools that run sub-agents share: a project tree, and a root agent whose
// model is the fake chat service playing the test's replies.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/test_support.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::tools::test {

class SubAgentToolTest : public ::testing::Test {
 protected:
  explicit SubAgentToolTest(const std::string& tree_prefix) : tree_(tree_prefix) {}

  // A root agent working in `cwd`. With replies, its model is a new fake service playing them;
  // with none, a loopback port where nothing listens, so a call of the model fails (a service
  // of an earlier start stays in `fake_`).
  void start_agent(std::vector<core::json::Json> replies, const std::string& cwd) {
    std::string base_url = "http://127.0.0.1:9/v1";
    if (!replies.empty()) {
      fake_ =
          std::make_unique<tavik_testing::FakeChatService>(agent::test::script(std::move(replies)));
      base_url = fake_->base_url();
    }
    agent_ = agent::test::make_agent(agent::test::model_at(base_url), records_.logger(), cwd);
  }

  tavik_testing::TempTree tree_;
  agent::test::Records records_;
  std::unique_ptr<tavik_testing::FakeChatService> fake_;
  std::shared_ptr<agent::Agent> agent_;
};

}  // namespace tavik::tools::test
