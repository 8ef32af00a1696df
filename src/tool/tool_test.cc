/*
 * Follows what a tool's function returns or throws until the agent sees it. A typed tool is built
 * around a small function, adapted with `to_agent_tool`, called inside an event loop, and the
 * result is read once the loop has ended. The first tests look at results and errors on their own,
 * the next at values, arguments and failures crossing the adapter, and the last at exceptions,
 * cancellation and lifetime. Shared pointers are compared by address where the same object must
 * come through, not an equal copy.
 */
#include "tool/tool.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/aqueue/queue.h"
#include "async/cancelled.h"
#include "async/task_group.h"
#include "testing/runtime/loop_check.h"

namespace tavik::tool {
namespace {

using core::json::Json;

// Runs `body` (returning Async<void>) in a loop of its own.
template <class F>
void in_loop(F body) {
  // `body` is captured by reference, so it must outlive the loop. Callers read the variables that
  // `body` fills right after this returns.
  tavik_testing::run_loop([&]() -> async::Async<void> { co_await body(); });
}

Tool<std::string> echo_tool() {
  return Tool<std::string>::new_(
      "Echoes its arguments.", "echo",
      Json{{"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}},
      [](Json args) -> async::Async<ToolResult<std::string>> {
        // The text is the dump of the arguments, so a test can compare it with what it sent and
        // notice a change made on the way.
        co_return ToolResult<std::string>::ok(args.dump());
      });
}

// The call must end with a result: if it raised, `out` would still be empty when it is
// dereferenced. The cancellation test therefore awaits its tool directly.
AgentResult call_agent_tool(const AgentTool& tool, Json args) {
  std::optional<AgentResult> out;
  in_loop([&]() -> async::Async<void> { out = co_await tool.call(std::move(args)); });
  return std::move(*out);
}

TEST(ToolResult, ErrorWithAMessageAloneIsAToolFailure) {
  const auto r = ToolResult<std::string>::error("no such file");
  ASSERT_NE(r.failure(), nullptr);
  EXPECT_EQ(r.failure()->message, "no such file");
  const auto* failure = dynamic_cast<const ToolFailure*>(r.failure()->error.get());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->message(), "no such file");
  EXPECT_EQ(r.ok_value(), nullptr);
}

// The two calls pick different overloads. A concrete `core::Failure` is copied into a new shared
// object, so only its JSON form is compared; an existing `ErrorValue` is stored as it is, so the
// pointer itself must match.
TEST(ToolResult, AnExplicitErrorStaysBesideTheMessage) {
  const auto r = ToolResult<std::string>::error("could not read", core::Failure("disk"));
  ASSERT_NE(r.failure(), nullptr);
  EXPECT_EQ(r.failure()->message, "could not read");
  EXPECT_EQ(r.failure()->error->to_json(), Json::array({"Failure", "disk"}));

  const core::ErrorValue shared = std::make_shared<const ToolFailure>("other");
  const auto s = ToolResult<int>::error("text", shared);
  EXPECT_EQ(s.failure()->error, shared);
}

TEST(ToolFailure, Forms) {
  const ToolFailure f("x");
  EXPECT_EQ(f.to_json(), Json::array({"ToolFailure", "x"}));
  EXPECT_EQ(f.to_json().dump(), R"(["ToolFailure","x"])");
  EXPECT_EQ(f.to_string(), "tarrowlang/tavik/tool.ToolFailure.ToolFailure");
}

TEST(Tool, DeclarationIsSharedWithTheAgentTool) {
  const Tool<std::string> tool = echo_tool();
  const AgentTool agent_tool = tool.to_agent_tool();
  EXPECT_EQ(agent_tool.declaration().get(), tool.declaration().get());
  EXPECT_EQ(agent_tool.desc().name, "echo");
  EXPECT_EQ(agent_tool.desc().description, "Echoes its arguments.");
  // Key order counts in this comparison: "type" stays ahead of "properties" because the schema was
  // written that way, while sorted keys would swap them.
  EXPECT_EQ(agent_tool.desc().parameters.dump(),
            R"({"type":"object","properties":{"text":{"type":"string"}}})");
}

TEST(Tool, StringValueGivesTheJsonStringAndTheText) {
  const AgentTool tool = Tool<std::string>::new_("", "t", Json::object(), [](Json) {
                           // The inner lambda is a temporary that can be gone before the coroutine
                           // it returns has run. Its state therefore comes in as a parameter,
                           // which the coroutine frame keeps; a capture would live in the dead
                           // closure.
                           return [](std::string t) -> async::Async<ToolResult<std::string>> {
                             co_return ToolResult<std::string>::ok(t);
                           }("line one\n\"two\"");
                         }).to_agent_tool();
  const AgentResult r = call_agent_tool(tool, Json::object());
  ASSERT_NE(r.ok_value(), nullptr);
  EXPECT_EQ(r.ok_value()->first, Json("line one\n\"two\""));
  // The text form is the raw string, with a real line break and bare quotes, not the escaped dump
  // of the JSON form.
  EXPECT_EQ(r.ok_value()->second, "line one\n\"two\"");
}

TEST(Tool, ArgumentsReachTheToolUnchecked) {
  // The schema asks for an object with "text"; the tool still sees exactly what it was given.
  const AgentTool tool = echo_tool().to_agent_tool();
  struct Case {
    int line;
    Json args;
  };
  const Case cases[] = {
      {__LINE__, Json::object()},
      {__LINE__, Json::array({1, 2})},
      {__LINE__, Json{{"text", 5}, {"extra", nullptr}}},
      {__LINE__, Json("a string")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // `args` is a by-value parameter, so the call consumes a copy and `c.args` is intact for the
    // comparison below.
    const AgentResult r = call_agent_tool(tool, c.args);
    ASSERT_NE(r.ok_value(), nullptr);
    EXPECT_EQ(r.ok_value()->second, c.args.dump());
  }
}

// A value type that counts how often its forms are computed.
struct Listing {
  std::vector<std::string> names;
  // Shared, so that the const methods can raise the count and copies of the value made on the way
  // to the agent add to the same one.
  std::shared_ptr<int> forms;

  Json to_json() const {
    ++*forms;
    return Json{{"names", names}};
  }
  void output(std::string& buffer) const {
    ++*forms;
    for (const std::string& n : names) buffer += n + "\n";
  }
};

TEST(Tool, TypedValueGivesItsOwnForms) {
  auto forms = std::make_shared<int>(0);
  const Tool<Listing> tool = Tool<Listing>::new_("", "list", Json::object(), [forms](Json) {
    return [](std::shared_ptr<int> forms) -> async::Async<ToolResult<Listing>> {
      co_return ToolResult<Listing>::ok(Listing{{"a.txt", "b.txt"}, forms});
    }(forms);
  });
  const AgentResult r = call_agent_tool(tool.to_agent_tool(), Json::object());
  ASSERT_NE(r.ok_value(), nullptr);
  EXPECT_EQ(r.ok_value()->first, (Json{{"names", {"a.txt", "b.txt"}}}));
  EXPECT_EQ(r.ok_value()->second, "a.txt\nb.txt\n");
  // One `to_json` and one `output`: the adapter computes each form once per call.
  EXPECT_EQ(*forms, 2);
}

TEST(Tool, FailurePassesThroughWithoutForms) {
  auto forms = std::make_shared<int>(0);
  const core::ErrorValue error = std::make_shared<const core::Failure>("deep");
  const Tool<Listing> tool = Tool<Listing>::new_("", "list", Json::object(), [error](Json) {
    return [](core::ErrorValue error) -> async::Async<ToolResult<Listing>> {
      co_return ToolResult<Listing>::error("it failed", error);
    }(error);
  });
  const AgentResult r = call_agent_tool(tool.to_agent_tool(), Json::object());
  ASSERT_NE(r.failure(), nullptr);
  EXPECT_EQ(r.failure()->message, "it failed");
  // The adapter moves the error pointer from the typed result into the agent's, so it is still the
  // very object the tool gave.
  EXPECT_EQ(r.failure()->error, error);
  EXPECT_EQ(*forms, 0);
}

TEST(Tool, TypedCallGivesTheToolResult) {
  std::optional<ToolResult<std::string>> out;
  const Tool<std::string> tool = echo_tool();
  in_loop([&]() -> async::Async<void> { out = co_await tool.call(Json{{"text", "hi"}}); });
  ASSERT_NE(out->ok_value(), nullptr);
  EXPECT_EQ(*out->ok_value(), R"({"text":"hi"})");
}

// Builds a tool that raises at one of two moments: in the plain function, before any coroutine
// exists, or in the body of the coroutine it returns. Both lie within the adapter's `co_await`
// expression, so the agent should see the same kind of failure.
Tool<std::string> throwing_tool(std::function<void()> raise, bool before_first_await) {
  return Tool<std::string>::new_("", "boom", Json::object(), [raise, before_first_await](Json) {
    if (before_first_await) raise();
    return [](std::function<void()> raise) -> async::Async<ToolResult<std::string>> {
      raise();
      // Not reached when `raise` throws, but `co_return` is what makes this lambda a coroutine.
      co_return ToolResult<std::string>::ok("unreached");
    }(raise);
  });
}

TEST(Tool, ARaisingToolGivesAFailure) {
  struct Case {
    int line;
    std::function<void()> raise;
    bool before_first_await;
    std::string message;
    Json error;
  };
  // The message is built from the error's text and the JSON from the error itself, so they can
  // differ: for `ToolFailure("own words")` the message shows only the qualified name, and "own
  // words" appears in the JSON alone. Exceptions outside `core::Error` become a `Failure`, with
  // `what()` as its text, or "unknown exception" for something like the thrown 42.
  const Case cases[] = {
      {__LINE__, [] { throw core::Failure("disk full"); }, false, R"(Error: Failure("disk full"))",
       Json::array({"Failure", "disk full"})},
      {__LINE__, [] { throw ToolFailure("own words"); }, false,
       "Error: tarrowlang/tavik/tool.ToolFailure.ToolFailure",
       Json::array({"ToolFailure", "own words"})},
      {__LINE__, [] { throw std::runtime_error("bad state"); }, false,
       R"(Error: Failure("bad state"))", Json::array({"Failure", "bad state"})},
      {__LINE__, [] { throw 42; }, false, R"(Error: Failure("unknown exception"))",
       Json::array({"Failure", "unknown exception"})},
      // The function itself raises before it hands back its operation.
      {__LINE__, [] { throw core::Failure("early"); }, true, R"(Error: Failure("early"))",
       Json::array({"Failure", "early"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const AgentResult r =
        call_agent_tool(throwing_tool(c.raise, c.before_first_await).to_agent_tool(), {});
    ASSERT_NE(r.failure(), nullptr);
    EXPECT_EQ(r.failure()->message, c.message);
    EXPECT_EQ(r.failure()->error->to_json(), c.error);
  }
}

TEST(Tool, CancelledPassesThrough) {
  const AgentTool tool = throwing_tool([] { throw async::Cancelled(); }, false).to_agent_tool();
  bool cancelled = false;
  in_loop([&]() -> async::Async<void> {
    // Caught inside the loop's body, so that the body itself ends normally and the flag can be
    // checked afterwards.
    try {
      co_await tool.call(Json::object());
    } catch (const async::Cancelled&) {
      cancelled = true;
    }
  });
  EXPECT_TRUE(cancelled);
}

TEST(Tool, ACallKeepsItsFunctionAlive) {
  // The tool's captures are used after a wait during which every handle to the tool is gone.
  auto gate = std::make_shared<async::aqueue::Queue<int>>();
  auto tool = std::make_shared<AgentTool>(
      Tool<std::string>::new_(
          "", "late", Json::object(),
          [gate, text = std::string(100, 'x')](Json) -> async::Async<ToolResult<std::string>> {
            // This lambda is itself a coroutine, so `gate` and `text` stay in its closure, not in
            // the coroutine frame. After the wait, `text` is readable only if the running call
            // still owns that closure.
            co_await gate->get();
            co_return ToolResult<std::string>::ok(text);
          })
          .to_agent_tool());
  std::optional<AgentResult> out;
  in_loop([&]() -> async::Async<void> {
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> async::Async<void> {
      g.spawn_bg([&]() -> async::Async<void> {
        // The shared function is copied into the call's frame here, which is why `tool` may be
        // reset while the call waits. This task has to get this far before the next one drops the
        // handle.
        async::Async<AgentResult> call = tool->call(Json::object());
        out = co_await std::move(call);
      });
      g.spawn_bg([&]() -> async::Async<void> {
        // The reset comes before the `put`, so no handle is left when the function resumes.
        tool.reset();
        gate->put(1);
        co_return;
      });
      co_return;
    });
  });
  ASSERT_NE(out->ok_value(), nullptr);
  EXPECT_EQ(out->ok_value()->second, std::string(100, 'x'));
}

}  // namespace
}  // namespace tavik::tool
