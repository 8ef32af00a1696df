// What the end-to-end tests of the server share: a temporary project and home whose catalogue
// names the fake model service, scripted replies of that service, the saved conversation files,
// and patient waits on things the tests cannot be told about.
#pragma once

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cmd/server/test_support.h"
#include "core/json/json.h"
#include "core/json/parse.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server::test {

using core::json::Json;

// A reply of the fake service: a completion whose one choice carries `message` (the role is
// added).
inline Json completion(Json message) {
  message["role"] = "assistant";
  return Json{{"kind", "json"},
              {"body", Json{{"id", "c1"},
                            {"created", 1},
                            {"model", "g"},
                            {"choices", Json::array({Json{{"index", 0},
                                                          {"finish_reason", "stop"},
                                                          {"message", std::move(message)}}})}}}};
}

// A reply that answers with text only.
inline Json answer(const std::string& content) {
  return completion(Json{{"content", content}});
}

inline Json tool_call(const std::string& id, const std::string& name, const Json& arguments) {
  return Json{{"id", id},
              {"type", "function"},
              {"function", Json{{"name", name}, {"arguments", arguments.dump()}}}};
}

// A reply that calls the tools.
inline Json calls(std::vector<Json> tool_calls) {
  return completion(Json{{"content", nullptr}, {"tool_calls", Json(std::move(tool_calls))}});
}

// The body of a user message posted to "/v1/message".
inline std::string user_message(const std::string& text) {
  return Json{{"message", Json{{"role", "user"}, {"content", text}}}}.dump();
}

// A working directory and a home whose catalogue names one model, "fake".
struct Project {
  tavik_testing::TempTree home{"e2e-home"};
  tavik_testing::TempTree work{"e2e-work"};

  void catalogue(const std::string& base_url) const {
    home.write(".vornagent/models/models.json", Json::array({Json{{"name", "fake"},
                                                                  {"model_name", "fake-model"},
                                                                  {"model_type", "saas/openai"},
                                                                  {"api_key", "sk-e2e"},
                                                                  {"base_url", base_url}}})
                                                    .dump());
  }

  // The names of the entries of a directory of the project, sorted; none when it is missing.
  std::vector<std::string> entries(const std::string& relative) const {
    std::vector<std::string> out;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(work.path(relative), error)) {
      out.push_back(entry.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // The texts of the saved conversation files (not the hidden temporary of a save under way,
  // which is renamed over its file or removed).
  std::vector<std::string> conversations() const {
    std::vector<std::string> out;
    for (const std::string& name : entries(".vornagent/conversations")) {
      if (!name.starts_with(".")) out.push_back(work.read(".vornagent/conversations/" + name));
    }
    return out;
  }
};

// The server binary (with `args`) on a fresh project whose catalogue names `service`, once it
// has said its port (0 when it did not).
struct RunningServer {
  explicit RunningServer(const tavik_testing::FakeChatService& service,
                         const std::vector<std::string>& args = {"-m", "fake"})
      : catalogued((project.catalogue(service.base_url()), true)),
        process(args, project.work.path(), isolated_environment(project.home.path())),
        port(process.port()) {}

  Project project;
  bool catalogued;
  ServerProcess process;
  int port;
};

// Whether `done()` holds within `seconds`.
template <class F>
bool eventually(F done, int seconds = 10) {
  for (int i = 0; i < seconds * 100; ++i) {
    if (done()) return true;
    ::usleep(10'000);
  }
  return done();
}

// The one conversation file of the project, parsed; fails the test when there is not exactly
// one or it does not parse.
inline Json the_conversation(const Project& project) {
  const std::vector<std::string> saved = project.conversations();
  EXPECT_EQ(saved.size(), 1u);
  if (saved.size() != 1) return Json();
  try {
    return core::json::parse(saved[0]);
  } catch (...) {
    ADD_FAILURE() << "the conversation file does not parse";
    return Json();
  }
}

// Waits until the conversation file holds `answer`, checks that it holds the conversation
// `before` (a file's text) entry for entry and `added` entries more, and gives it.
inline Json conversation_after(const Project& project, const std::string& before,
                               const std::string& answer, std::size_t added = 2) {
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> saved = project.conversations();
    return saved.size() == 1 && saved[0].find(answer) != std::string::npos;
  }));
  const Json old = core::json::parse(before);
  Json now = the_conversation(project);
  EXPECT_EQ(now["messages"].size(), old["messages"].size() + added);
  for (std::size_t i = 0; i < old["messages"].size() && i < now["messages"].size(); ++i) {
    EXPECT_EQ(now["messages"][i], old["messages"][i]);
  }
  return now;
}

// The value of a header in a request of the fake service's log; "" when it is missing.
inline std::string header(const Json& request, const std::string& name) {
  for (const Json& h : request["headers"]) {
    if (h[0] == name) return h[1].get<std::string>();
  }
  return "";
}

}  // namespace tavik::cmd::server::test
