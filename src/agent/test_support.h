// What the agent's tests share: a logger that keeps its records, a working directory of its
// own, models pointed at the fake chat service, reply bodies, and small text tools.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "async/try_await.h"
#include "core/json/json.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::agent::test {

using core::json::Json;
namespace pino = internal::pino;

// Pauses of a millisecond: six attempts without sitting through the real back-off.
inline constexpr openai::RetryPolicy kQuickRetry{.delay = {1, 2.0, 1}, .max_retry = 5};

struct Records {
  std::shared_ptr<std::vector<Json>> all = std::make_shared<std::vector<Json>>();

  pino::Logger logger(pino::Level level = pino::Level::Info) const {
    return pino::logger(
        "agent", pino::Transport::callback([r = all](const Json& x) { r->push_back(x); }), level);
  }

  std::vector<std::string> msgs() const {
    std::vector<std::string> out;
    for (const Json& r : *all) out.push_back(r["msg"].get<std::string>());
    return out;
  }

  // The fields of each record after the logger's own and bound ones, with "msg" in front.
  std::vector<Json> fields() const {
    std::vector<Json> out;
    for (const Json& r : *all) {
      Json f = Json{{"msg", r["msg"]}};
      bool after_tag = false;
      for (const auto& [k, v] : r.items()) {
        if (after_tag) f[k] = v;
        after_tag = after_tag || k == "tag";
      }
      out.push_back(std::move(f));
    }
    return out;
  }

  // The records with this "msg".
  std::vector<Json> named(const std::string& msg) const {
    std::vector<Json> out;
    for (const Json& f : fields()) {
      if (f["msg"] == msg) out.push_back(f);
    }
    return out;
  }
};

// A fresh directory, removed with everything in it at the end.
class WorkDir {
 public:
  const std::string& path() const { return tree_.path(); }
  std::filesystem::path conversations() const {
    return std::filesystem::path(path()) / ".vornagent" / "conversations";
  }

 private:
  tavik_testing::TempTree tree_{"agent_test"};
};

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline model::Model model_at(std::string base_url, std::int32_t safe_zone_tokens = 128000) {
  model::Model m;
  m.name = "test";
  m.model_name = "gpt-test";
  m.api_key = "sk-test";
  m.base_url = std::move(base_url);
  m.safe_zone_tokens = safe_zone_tokens;
  return m;
}

// Runs `body` (returning Async<void>) in a loop of its own.
template <class F>
void in_loop(F body) {
  tavik_testing::run_loop([&]() -> async::Async<void> { co_await body(); });
}

inline std::shared_ptr<Agent> make_agent(const model::Model& model, const pino::Logger& logger,
                                         const std::string& cwd, AgentOptions options = {}) {
  options.chat.retry = kQuickRetry;
  std::shared_ptr<Agent> agent;
  in_loop([&]() -> async::Async<void> {
    agent = co_await Agent::new_(model, logger, cwd, std::move(options));
  });
  return agent;
}

// The error that a run raises, or null.
inline std::exception_ptr run(const std::shared_ptr<Agent>& agent) {
  std::exception_ptr error;
  in_loop(
      [&]() -> async::Async<void> { error = (co_await async::try_await(agent->start())).error(); });
  return error;
}

inline void add_message(const std::shared_ptr<Agent>& agent,
                        openai::ChatCompletionMessageParam message) {
  in_loop([&]() -> async::Async<void> { co_await agent->add_message(std::move(message)); });
}

// {"id", "type", "function": {"name", "arguments"}}; no arguments key when `arguments` is none.
inline Json call_json(const std::string& id, const std::string& name,
                      std::optional<std::string> arguments) {
  Json function = Json{{"name", name}};
  if (arguments) function["arguments"] = *arguments;
  return Json{{"id", id}, {"type", "function"}, {"function", function}};
}

// A completion whose only choice holds `message`.
inline Json completion(Json message, std::optional<Json> usage = std::nullopt) {
  message["role"] = "assistant";
  Json body = Json{
      {"id", "c1"},
      {"created", 1},
      {"model", "gpt-test"},
      {"choices", Json::array({Json{
                      {"index", 0}, {"finish_reason", "stop"}, {"message", std::move(message)}}})}};
  if (usage) body["usage"] = *usage;
  return body;
}

inline Json reply(Json body) {
  return Json{{"kind", "json"}, {"body", std::move(body)}};
}

inline Json text_reply(const std::string& content) {
  return reply(completion(Json{{"content", content}}));
}

inline Json calls_reply(std::vector<Json> calls,
                        std::optional<std::string> content = std::nullopt) {
  Json message = Json{{"content", content ? Json(*content) : Json(nullptr)},
                      {"tool_calls", Json(std::move(calls))}};
  return reply(completion(std::move(message)));
}

// The reply, taken only by a request that meets the conditions (the fake service's "when": the
// request's tool names, a text of its last user message, the tool messages after that).
inline Json when(Json reply, Json conditions) {
  reply["when"] = std::move(conditions);
  return reply;
}

inline Json script(std::vector<Json> replies) {
  return Json{{"replies", Json(std::move(replies))}};
}

// A text tool whose function is `f(args)`, synchronous.
template <class F>
tool::Tool<std::string> text_tool(std::string name, F f) {
  return tool::Tool<std::string>::new_(
      "The " + name + " tool.", name,
      Json{{"type", "object"}, {"properties", Json::object()}, {"required", Json::array()}},
      [f = std::move(f)](Json args) {
        return [](tool::ToolResult<std::string> r) -> async::Async<tool::ToolResult<std::string>> {
          co_return r;
        }(f(std::move(args)));
      });
}

// Echoes its arguments as compact JSON.
inline tool::Tool<std::string> echo_tool() {
  return text_tool("echo",
                   [](Json args) { return tool::ToolResult<std::string>::ok(args.dump()); });
}

}  // namespace tavik::agent::test
