/*
 * Exercises the shared tool helpers from both ends: decoding JSON arguments into a record, with
 * exact error texts, and turning raised errors or finished steps into tool results. The larger
 * tests are tables whose rows carry their own __LINE__, which SCOPED_TRACE prints when a row
 * fails. The rows for run_step each make a coroutine that flattens its outcome to a string, so
 * values and failures are compared as plain text. Cancellation is tested apart, since it has to
 * come out as an exception and not as a result.
 */
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

#include "async/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "core/error.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "testing/runtime/loop_check.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"

namespace tavik::tools::conventions {
namespace {

// A record with one field of each kind, read the conventional way.
struct Sample {
  std::string path;
  std::optional<std::int32_t> start_line;
  std::optional<bool> flag;

  static Sample from_json(const Json& args) {
    const JsonPath root;
    // Has to come before the field reads, so that [] or a bare string is reported as a whole, at
    // the empty root path, and not as a record lacking its path.
    core::json::expect_object(args, root, "Sample");
    // Read as optional here and required only at the end: a path of the wrong kind is reported at
    // once, but an absent one waits until the other fields have been read.
    std::optional<std::string> path = optional_string(args, "path");
    Sample out;
    out.start_line = optional_int(args, "start_line");
    out.flag = optional_bool(args, "flag");
    out.path = required(std::move(path), "path");
    return out;
  }
};

// An absent optional prints as "-", which keeps an absent flag apart from a false one: "a 2 -"
// against "a 2 false".
std::string describe(const Sample& s) {
  std::string out = s.path;
  out += s.start_line ? " " + std::to_string(*s.start_line) : " -";
  out += s.flag ? (*s.flag ? " true" : " false") : " -";
  return out;
}

TEST(DecodeRecord, MessagesAndValues) {
  struct Case {
    int line;
    std::string args;
    std::string want;  // the record, or the decoding error's text
  };
  // Null counts as absent, unknown keys are ignored and fractions are cut toward zero. 2147483647
  // is the largest start_line that passes; one more is an error here, whereas cut_to_int clamps.
  const Case cases[] = {
      {__LINE__, R"({"path":"a"})", "a - -"},
      {__LINE__, R"({"path":"a","start_line":2.7,"flag":false})", "a 2 false"},
      {__LINE__, R"({"path":"a","start_line":-2.7})", "a -2 -"},
      {__LINE__, R"({"path":"a","start_line":null,"flag":null})", "a - -"},
      {__LINE__, R"({"path":"a","start_line":2147483647})", "a 2147483647 -"},
      {__LINE__, R"({"path":"a","other":[1]})", "a - -"},
      {__LINE__, R"([])", R"(JsonDecodeError((, "Expected object to deserialize Sample")))"},
      {__LINE__, R"("path")", R"(JsonDecodeError((, "Expected object to deserialize Sample")))"},
      {__LINE__, R"({})", R"(JsonDecodeError((, "Missing field path")))"},
      {__LINE__, R"({"path":1})",
       R"(JsonDecodeError((/path, "String::from_json: expected string")))"},
      {__LINE__, R"({"path":"a","start_line":"2"})",
       R"(JsonDecodeError((/start_line, "Int::from_json: expected number")))"},
      {__LINE__, R"({"path":"a","start_line":true})",
       R"(JsonDecodeError((/start_line, "Int::from_json: expected number")))"},
      {__LINE__, R"({"path":"a","start_line":2147483648})",
       R"(JsonDecodeError((/start_line, "Int::from_json: overflow")))"},
      {__LINE__, R"({"path":"a","start_line":-1e10})",
       R"(JsonDecodeError((/start_line, "Int::from_json: overflow")))"},
      {__LINE__, R"({"path":"a","flag":"yes"})",
       R"(JsonDecodeError((/flag, "Bool::from_json: expected boolean")))"},
      // A field of the wrong kind is reported before an absent required one.
      {__LINE__, R"({"start_line":"2"})",
       R"(JsonDecodeError((/start_line, "Int::from_json: expected number")))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Parsed outside the callable, so that only what from_json raises can end up in got.error.
    const Json args = core::json::parse(c.args);
    Decoded<Sample> got = decode_record([&] { return Sample::from_json(args); });
    // A row does not say which outcome it expects; its text settles that, since no described
    // record here reads like an error.
    if (got) {
      EXPECT_EQ(got.error, nullptr);
      EXPECT_EQ(describe(*got), c.want);
    } else {
      ASSERT_NE(got.error, nullptr);
      EXPECT_EQ(got.error->to_string(), c.want);
    }
  }
}

TEST(DecodeRecord, OtherErrorsPass) {
  // A Failure is no decoding error, so it leaves decode_record as an exception. The lambda spells
  // out int because a body that only throws would deduce void.
  EXPECT_THROW(decode_record([]() -> int { throw core::Failure("no"); }), core::Failure);
}

// Nothing is converted: the string "3" and the boolean true give no number. Null pointers are
// accepted so that the answer of find_field can be passed straight in.
TEST(NumberOf, OnlyNumbers) {
  const Json args = core::json::parse(R"({"i":3,"d":2.5,"s":"3","n":null,"b":true})");
  EXPECT_EQ(number_of(core::json::find_field(args, "i")), 3.0);
  EXPECT_EQ(number_of(core::json::find_field(args, "d")), 2.5);
  EXPECT_EQ(number_of(core::json::find_field(args, "s")), std::nullopt);
  EXPECT_EQ(number_of(core::json::find_field(args, "n")), std::nullopt);
  EXPECT_EQ(number_of(core::json::find_field(args, "b")), std::nullopt);
  EXPECT_EQ(number_of(nullptr), std::nullopt);
}

TEST(CutToInt, TowardZeroWithinThirtyTwoBits) {
  struct Case {
    int line;
    double value;
    std::int32_t want;
  };
  // Values beyond either end are clamped, infinity included, and NaN becomes 0. The lower bound is
  // written as -2147483647 - 1 because 2147483648 by itself does not fit a 32-bit int.
  const Case cases[] = {
      {__LINE__, 2.9, 2},
      {__LINE__, -2.9, -2},
      {__LINE__, 0.5, 0},
      {__LINE__, 2147483646.9, 2147483646},
      {__LINE__, 2147483647, 2147483647},
      {__LINE__, 1e12, 2147483647},
      {__LINE__, -1e12, -2147483647 - 1},
      {__LINE__, std::numeric_limits<double>::infinity(), 2147483647},
      {__LINE__, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cut_to_int(c.value), c.want);
  }
}

TEST(CaseJson, NameThenFields) {
  EXPECT_EQ(core::json::write(case_json("Background", Json{{"command", "ls"}, {"job_id", 0}})),
            R"(["Background",{"command":"ls","job_id":0}])");
}

// One raised error goes through both helpers and is worded in the same way. Only the error JSON
// tells them apart: the Failure itself, or a ToolFailure that repeats the whole message, prefix
// included.
TEST(Failures, ErrorItselfOrToolFailure) {
  const std::exception_ptr raised = std::make_exception_ptr(core::Failure("x"));

  tool::ToolResult<std::string> own = failure_of<std::string>("Error reading file: ", raised);
  // Ends the test when there is no failure, because the next lines read through this pointer.
  ASSERT_NE(own.failure(), nullptr);
  EXPECT_EQ(own.failure()->message, R"(Error reading file: Failure("x"))");
  EXPECT_EQ(core::json::write(own.failure()->error->to_json()), R"(["Failure","x"])");

  tool::ToolResult<std::string> wrapped = tool_failure_of<std::string>("Failed: ", raised);
  ASSERT_NE(wrapped.failure(), nullptr);
  EXPECT_EQ(wrapped.failure()->message, R"(Failed: Failure("x"))");
  EXPECT_EQ(core::json::write(wrapped.failure()->error->to_json()),
            R"j(["ToolFailure","Failed: Failure(\"x\")"])j");
}

TEST(Failures, CancellationGoesOn) {
  // Coming back normally is the check for these two calls; an exception from either would fail the
  // test.
  rethrow_if_cancelled(nullptr);
  rethrow_if_cancelled(std::make_exception_ptr(core::Failure("x")));
  EXPECT_THROW(rethrow_if_cancelled(std::make_exception_ptr(async::Cancelled())), async::Cancelled);
}

// The text is taken by value so that the coroutine frame owns it; a reference would depend on the
// caller's temporary outliving the pause.
async::Async<std::string> text_after_a_pause(std::string text) {
  co_await async::internal::coroutine::pause();
  co_return text;
}

// The co_await makes this a coroutine, so the throw is delivered to whoever awaits the Async, not
// to whoever calls the function.
async::Async<std::string> failure_after_a_pause(std::string text) {
  co_await async::internal::coroutine::pause();
  throw core::Failure(std::move(text));
}

// "message error-JSON" of a failure, or "ok " and the value.
template <class V>
std::string describe(const tool::ToolResult<V>& result) {
  if (const auto* failure = result.failure()) {
    return failure->message + " " + core::json::write(failure->error->to_json());
  }
  return "ok " + *result.ok_value();
}

template <class V, class T>
std::string describe(StepResult<V, T> step) {
  // failure() can be called only on an rvalue, hence the move; the ToolResult overload above then
  // does the wording.
  if (!step) return describe(std::move(step).failure());
  // Decided at compile time because the void form of StepResult has no operator* to call.
  if constexpr (std::is_void_v<T>) {
    return "returned";
  } else {
    return "returned " + *step;
  }
}

TEST(RunStep, TheValueOrTheFailureWithThePrefix) {
  using Text = tool::ToolResult<std::string>;
  struct Case {
    int line;
    // Kept as a function so that no step is made until the loop is running.
    std::function<async::Async<std::string>()> run;
    std::string want;
  };
  const Case cases[] = {
      {__LINE__,
       []() -> async::Async<std::string> {
         co_return describe(
             co_await run_step(failure_of<std::string>, "Reading: ", text_after_a_pause("v")));
       },
       "returned v"},
      {__LINE__,
       []() -> async::Async<std::string> {
         co_return describe(
             co_await run_step(failure_of<std::string>, "Reading: ", failure_after_a_pause("x")));
       },
       R"(Reading: Failure("x") ["Failure","x"])"},
      {__LINE__,
       []() -> async::Async<std::string> {
         // The same step as in the row before with the other wording function: the message stays,
         // the error value changes.
         co_return describe(co_await run_step(tool_failure_of<std::string>,
                                              "Reading: ", failure_after_a_pause("x")));
       },
       R"j(Reading: Failure("x") ["ToolFailure","Reading: Failure(\"x\")"])j"},
      // What a callable raises before it has made its step is the step's failure too.
      {__LINE__,
       []() -> async::Async<std::string> {
         // The inner lambda has neither co_await nor co_return, so it is no coroutine: the call
         // itself throws and no Async ever exists.
         co_return describe(co_await run_step(
             failure_of<std::string>,
             "Reading: ", []() -> async::Async<std::string> { throw core::Failure("early"); }));
       },
       R"(Reading: Failure("early") ["Failure","early"])"},
      {__LINE__,
       []() -> async::Async<std::string> {
         co_return describe(
             co_await run_step(failure_of<std::string>, "Waiting: ", []() -> async::Async<void> {
               co_await async::internal::coroutine::pause();
             }));
       },
       "returned"},
      // A step that makes the tool's result: its own result, ok or failed, comes back as it is.
      {__LINE__,
       []() -> async::Async<std::string> {
         // run_step answers with a ToolResult here, not a StepResult, so the other describe is
         // chosen and the text starts with "ok " in place of "returned ".
         co_return describe(
             co_await run_step(failure_of<std::string>, "Writing: ", []() -> async::Async<Text> {
               co_return Text::ok(co_await text_after_a_pause("w"));
             }));
       },
       "ok w"},
      {__LINE__,
       []() -> async::Async<std::string> {
         // This failure is returned, not raised, so "Writing: " is not put in front of it.
         co_return describe(co_await run_step(
             failure_of<std::string>,
             "Writing: ", []() -> async::Async<Text> { co_return Text::error("Not found"); }));
       },
       R"(Not found ["ToolFailure","Not found"])"},
      {__LINE__,
       []() -> async::Async<std::string> {
         co_return describe(
             co_await run_step(failure_of<std::string>, "Writing: ", []() -> async::Async<Text> {
               // Raised inside a step that would have made the whole result, so it is still worded
               // with the prefix.
               co_await failure_after_a_pause("w");
               co_return Text::ok("not reached");
             }));
       },
       R"(Writing: Failure("w") ["Failure","w"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string got;
    // The coroutine returns nothing, so it leaves its text in got, which must be filled by the
    // time run_loop comes back.
    tavik_testing::run_loop([&]() -> async::Async<void> { got = co_await c.run(); });
    EXPECT_EQ(got, c.want);
  }
}

TEST(RunStep, CancellationGoesOn) {
  // Stays false if run_step turns the cancellation into a StepResult, and the last check then
  // fails.
  bool raised = false;
  tavik_testing::run_loop([&]() -> async::Async<void> {
    try {
      StepResult<std::string, void> step =
          co_await run_step(failure_of<std::string>, "Waiting: ", []() -> async::Async<void> {
            // The coroutine cancels itself, and the pause after it is a wait at which the
            // cancellation can surface.
            async::internal::coroutine::current_coroutine().cancel();
            co_await async::internal::coroutine::pause();
          });
    } catch (const async::Cancelled&) {
      raised = true;
    }
  });
  EXPECT_TRUE(raised);
}

}  // namespace
}  // namespace tavik::tools::conventions
