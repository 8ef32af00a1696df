// The daemon and the real `server` as a user runs them, for the whole-program tests and the
// browser test: a temporary home whose model catalogue names the fake chat-completions
// service, a project directory, the toolchain stand-ins first on PATH, and the daemon on a free
// loopback port serving the page in ui/.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cmd/daemon/test_support.h"
#include "core/json/json.h"
#include "core/json/parse.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::daemon::test {

inline const std::string kServer = TAVIK_BINARY_DIR "/src/cmd/server/server";
inline const std::string kPage = TAVIK_SOURCE_DIR "/ui";
inline const std::string kModel = "fake-model";

// A chat completion whose message is `message` (the role is added).
inline core::json::Json completion(core::json::Json message, const std::string& finish = "stop") {
  message["role"] = "assistant";
  core::json::Json choice = {{"index", 0}, {"finish_reason", finish}, {"message", message}};
  return {{"kind", "json"},
          {"body",
           {{"id", "c1"},
            {"created", 1},
            {"model", "m"},
            {"choices", core::json::Json::array({choice})}}}};
}

// A reply that calls read_file on `path`, then one that answers `answer`.
inline core::json::Json read_then_answer(const std::string& path, const std::string& answer) {
  core::json::Json call = {
      {"id", "call_1"},
      {"type", "function"},
      {"function", {{"name", "read_file"}, {"arguments", "{\"path\":\"" + path + "\"}"}}}};
  core::json::Json replies = core::json::Json::array(
      {completion({{"content", nullptr}, {"tool_calls", core::json::Json::array({call})}},
                  "tool_calls"),
       completion({{"content", answer}})});
  return {{"replies", replies}};
}

class EndToEnd {
 public:
  // The service answers from `script`; the daemon starts `exec_path` for each task and serves
  // `serve_directory`.
  explicit EndToEnd(const core::json::Json& script, std::string exec_path = kServer,
                    std::string serve_directory = kPage)
      : service(script) {
    home.write(".vornagent/models/models.json",
               core::json::Json::array({{{"name", kModel},
                                         {"model_name", "m"},
                                         {"model_type", "saas/openai"},
                                         {"api_key", "sk-test"},
                                         {"base_url", service.base_url()}}})
                   .dump());
    tree.mkdir("work");
    port = free_port();
    daemon = std::make_unique<ChildProcess>(
        kDaemon,
        std::vector<std::string>{"-p", std::to_string(port), "-s", serve_directory, exec_path},
        tree.path("work"), isolated_environment(home.path()), tree.path("daemon-output.txt"));
    listening = poll_until([this]() { return accepts(port); });
  }

  tavik_testing::FakeChatService service;
  tavik_testing::TempTree home{"daemon-e2e-home"};
  tavik_testing::TempTree tree{"daemon-e2e"};
  int port = 0;
  bool listening = false;
  std::unique_ptr<ChildProcess> daemon;

  std::vector<std::string> printed() const {
    return lines_of(read_text(tree.path("daemon-output.txt")));
  }
  // Whether the daemon has printed the line; waits a while for it, since the daemon's console
  // lines leave through a writer thread of their own, possibly after the answer they go with.
  bool printed(const std::string& line) const {
    return poll_until([&]() {
      for (const std::string& l : printed()) {
        if (l == line) return true;
      }
      return false;
    });
  }

  Answer create(const std::string& name, const std::string& cwd) const {
    return http(
        port, post_json("/v1/task",
                        core::json::Json{{"name", name}, {"model", kModel}, {"cwd", cwd}}.dump()));
  }
};

}  // namespace tavik::cmd::daemon::test
