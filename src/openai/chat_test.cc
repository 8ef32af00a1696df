/*
 * Drives `chat` end to end against a local fake service that plays a script of replies and records
 * what reached it. A test builds the script with the JSON helpers, lets `run_chat` make the call
 * in a loop of its own, and compares the completion, error and log records with the service's
 * request log and attempt count. The cancellation test runs its own loop because it has to stop
 * the call midway, and the bad-URL test needs no service. The TLS tests share certificates that
 * are created once for their suite.
 */
#include "openai/chat.h"

#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "async/task_group.h"
#include "async/try_await.h"
#include "core/json/write.h"
#include "openai/http_error.h"
#include "testing/errors/error_text.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/runtime/loop_check.h"
#include "testing/tls/certificates.h"

namespace tavik::openai {
namespace {

using core::json::Json;
using tavik_testing::FakeChatService;
namespace pino = internal::pino;

// Pauses of a few milliseconds: six attempts without sitting through the real back-off.
constexpr RetryPolicy kQuickRetry{.delay = {1, 2.0, 4}, .max_retry = 5};

// Pastes `content` into JSON source text without escaping it, so it must hold no quotes,
// backslashes or control characters.
Json completion_body(const std::string& content) {
  return Json::parse(R"({"id": "c1", "created": 1, "model": "m", "choices": [{"index": 0,
      "finish_reason": "stop", "message": {"role": "assistant", "content": ")" +
                     content + R"("}}]})");
}

// Scripts `r` to be served `repeat` times in a row. The key is added only when the count differs
// from 1.
Json reply(Json r, int repeat = 1) {
  if (repeat != 1) r["repeat"] = repeat;
  return r;
}

Json ok_reply(const std::string& content = "Hello") {
  return Json{{"kind", "json"}, {"body", completion_body(content)}};
}

Json script(std::vector<Json> replies) {
  return Json{{"replies", Json(std::move(replies))}};
}

// The key has a default because only the test that looks for it in the headers and the records
// cares about its value.
model::Model model_at(std::string base_url, std::string api_key = "sk-test") {
  model::Model m;
  m.name = "test";
  m.model_name = "gpt-test";
  m.api_key = std::move(api_key);
  m.base_url = std::move(base_url);
  return m;
}

ChatCompletionParam simple_request() {
  return chat_completion("gpt-test", {system_message("Be brief."), user_message("hello world")});
}

// One chat call in its own loop, with its records kept.
struct Outcome {
  // Set only when the call succeeded, so tests assert that `error_text()` is "ok" before they
  // dereference it.
  std::optional<ChatCompletion> completion;
  std::exception_ptr error;
  std::vector<Json> records;

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const Json& r : records) out.push_back(r["msg"].get<std::string>());
    return out;
  }
  // "ok", or the text of the error the call raised.
  std::string error_text() const { return tavik_testing::error_text(error); }
};

// Makes one call and waits for it to end. The defaults suit most tests: short pauses, and Debug so
// that the records are produced at all.
Outcome run_chat(const model::Model& model, ChatCompletionParam request,
                 ChatOptions options = {.retry = kQuickRetry},
                 pino::Level level = pino::Level::Debug) {
  Outcome out;
  // Shared with the transport's callback, which holds its own reference, so the list stays alive
  // as long as the logger may still write to it.
  auto records = std::make_shared<std::vector<Json>>();
  const pino::Logger logger = pino::logger(
      "agent", pino::Transport::callback([records](const Json& r) { records->push_back(r); }),
      level);
  tavik_testing::run_loop([&]() -> async::Async<void> {
    // Turns an exception from the call into a value, so the loop ends normally and a failed call
    // can be examined like a successful one.
    async::Outcome<ChatCompletion> got =
        co_await async::try_await(chat(model, std::move(request), logger, options));
    // The completion is moved out only if there is one; the error is taken either way, and after a
    // success its text reads "ok".
    if (got) out.completion = *std::move(got);
    out.error = std::move(got).error();
  });
  out.records = *records;
  return out;
}

// Joins the names in the order received, each followed by ";", so one comparison covers the names,
// their order and the absence of extra headers.
std::string header_names(const Json& logged) {
  std::string out;
  for (const Json& h : logged["headers"]) out += h[0].get<std::string>() + ";";
  return out;
}

TEST(Chat, PostsTheRequestAndReadsTheReply) {
  FakeChatService service(script({ok_reply("Hi there")}));
  const ChatCompletionParam request = simple_request();
  const Outcome out = run_chat(model_at(service.base_url(), "sk-secret"), request);
  ASSERT_EQ(out.error_text(), "ok");
  ASSERT_EQ(out.completion->choices.size(), 1u);
  EXPECT_EQ(out.completion->id, "c1");

  const std::vector<Json> log = service.requests();
  ASSERT_EQ(log.size(), 1u);
  const Json& r = log[0];
  EXPECT_EQ(r["request_line"], "POST /v1/chat/completions HTTP/1.1");
  // The checks by index below rely on this order: 0 is Authorization, 4 is Transfer-Encoding.
  EXPECT_EQ(header_names(r), "Authorization;Content-Type;Connection;Host;Transfer-Encoding;");
  EXPECT_EQ(r["headers"][0][1], "Bearer sk-secret");
  EXPECT_EQ(r["headers"][1][1], "application/json");
  EXPECT_EQ(r["headers"][2][1], "close");
  EXPECT_EQ(r["headers"][3][1], "127.0.0.1:" + std::to_string(service.port()));
  EXPECT_EQ(r["headers"][4][1], "chunked");
  EXPECT_EQ(r["framing"], "chunked");
  // Compares the exact text sent, so key order and spacing count; the next check compares only the
  // parsed value.
  EXPECT_EQ(r["body"], core::json::write(request.to_json()));
  EXPECT_EQ(r["json"], request.to_json());

  EXPECT_EQ(out.messages(), (std::vector<std::string>{"RequestSent", "ResponseReceived"}));
  const Json model_fields = {{"name", "gpt-test"}, {"base_url", service.base_url()}};
  const Json& sent = out.records[0];
  EXPECT_EQ(sent["level"], "Debug");
  EXPECT_EQ(sent["model"], model_fields);
  EXPECT_EQ(sent["request"], request.to_json());
  const Json& received = out.records[1];
  EXPECT_EQ(received["level"], "Debug");
  EXPECT_EQ(received["model"], model_fields);
  EXPECT_EQ(received["response_code"], 200);
  EXPECT_EQ(received["response_body"], out.completion->to_json());
  // Searches the whole written record, not just `model`, so the key would be found wherever it
  // appeared.
  for (const Json& record : out.records) {
    EXPECT_EQ(core::json::write(record).find("sk-secret"), std::string::npos);
  }
}

TEST(Chat, WhereTheRequestGoes) {
  struct Case {
    // The case's own source line, put into the trace so that a failure points at the table row and
    // not at the shared loop.
    int line;
    std::string base_path;
    std::string request_line;
  };
  // The suffix is appended as it is, without tidying slashes: "/v1/" followed by
  // "/chat/completions" gives "/v1//chat/completions".
  const Case cases[] = {
      {__LINE__, "", "POST /chat/completions HTTP/1.1"},
      {__LINE__, "/v1/", "POST /v1//chat/completions HTTP/1.1"},
      {__LINE__, "/api/openai/v1", "POST /api/openai/v1/chat/completions HTTP/1.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeChatService service(script({ok_reply()}), {.base_path = c.base_path});
    const Outcome out = run_chat(model_at(service.base_url()), simple_request());
    EXPECT_EQ(out.error_text(), "ok");
    const std::vector<Json> log = service.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0]["request_line"], c.request_line);
  }
}

// A text reply of `depth` nested arrays.
Json nested(int depth) {
  // For example, `nested(2)` is "[[]]": valid JSON at an exact depth, but an array where a
  // completion must be an object.
  return Json{{"kind", "text"}, {"body", std::string(depth, '[') + std::string(depth, ']')}};
}

TEST(Chat, EveryFailureIsRetriedUpToSixAttempts) {
  // Valid JSON with status 200 that still is no completion, so the failure comes from decoding and
  // not from the transport or the parser.
  const Json no_choices = {{"kind", "json"}, {"body", {{"id", "c1"}}}};
  struct Case {
    int line;
    std::vector<Json> replies;
    int attempts;
    std::string error;  // the error's text, or "ok"
  };
  // Five failures followed by a good reply show that the sixth attempt still counts; six failures
  // show that its error is the one raised. Client errors such as 401 are retried just like 503.
  // The last row scripts seven resets for six attempts, so the one left over shows that the call
  // stopped by its own limit and not because the script ran out.
  const Case cases[] = {
      {__LINE__, {ok_reply()}, 1, "ok"},
      {__LINE__,
       {reply({{"kind", "json"}, {"status", 500}, {"body", {{"e", 1}}}}), ok_reply()},
       2,
       "ok"},
      {__LINE__,
       {reply({{"kind", "text"}, {"status", 503}, {"body", "overloaded"}}, 5), ok_reply()},
       6,
       "ok"},
      {__LINE__, {reply({{"kind", "reset"}}, 5), ok_reply()}, 6, "ok"},
      {__LINE__, {reply({{"kind", "close"}}, 5), ok_reply()}, 6, "ok"},
      {__LINE__,
       {reply({{"kind", "text"}, {"status", 503}, {"body", "overloaded"}}, 6)},
       6,
       R"(HttpError(code=503, body="overloaded"))"},
      {__LINE__,
       {reply({{"kind", "json"}, {"status", 401}, {"body", {{"e", 1}}}}, 6)},
       6,
       R"(HttpError(code=401, body="{\"e\":1}"))"},
      {__LINE__,
       {reply({{"kind", "text"},
               {"status", 301},
               {"body", ""},
               {"headers", Json::array({Json::array({"Location", "http://127.0.0.1:1/"})})}},
              6)},
       6,
       R"(HttpError(code=301, body=""))"},
      {__LINE__, {reply({{"kind", "text"}, {"body", ""}}, 6)}, 6, "Unexpected end of file"},
      {__LINE__, {reply({{"kind", "text"}, {"body", "{\"id\":"}}, 6)}, 6, "Unexpected end of file"},
      {__LINE__, {reply(no_choices, 6)}, 6, R"(JsonDecodeError((, "Missing 'choices' field")))"},
      // The reply's nesting limit: 1024 levels parse (and are no completion), 1025 do not.
      {__LINE__, {reply(nested(1024), 6)}, 6, R"(JsonDecodeError((, "Expected an object")))"},
      {__LINE__,
       {reply(nested(1025), 6)},
       6,
       "Depth limit exceeded, please increase the max_nesting_depth parameter"},
      {__LINE__,
       {reply({{"kind", "text"}, {"body_hex", "7b22c328"}}, 6)},
       6,
       "tarrowlang/core/encoding/utf8.Malformed.Malformed"},
      {__LINE__,
       {reply({{"kind", "json"}, {"body", completion_body("x")}, {"stop_after", 10}}, 6)},
       6,
       "ReaderClosed"},
      {__LINE__, {reply({{"kind", "reset"}}, 7)}, 6, "network"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeChatService service(script(c.replies));
    const Outcome out = run_chat(model_at(service.base_url()), simple_request());
    EXPECT_EQ(service.attempts(), c.attempts);
    // "network" is a marker in the table and not an expected text: a reset has no fixed wording
    // here, so the test asks only for an error that is not an `HttpError`.
    if (c.error == "network") {
      EXPECT_NE(out.error_text(), "ok");
      EXPECT_NE(out.error_text().rfind("HttpError(", 0), 0u);
    } else {
      EXPECT_EQ(out.error_text(), c.error);
    }
    // One RequestSent per attempt, one ResponseReceived for a success, nothing for a failure.
    std::vector<std::string> want(c.attempts, "RequestSent");
    // A row with two attempts that ends well therefore expects "RequestSent", "RequestSent",
    // "ResponseReceived".
    if (c.error == "ok") want.push_back("ResponseReceived");
    EXPECT_EQ(out.messages(), want);
  }
}

// The first five replies differ from the sixth in both status and body, so an error kept from an
// earlier attempt would show as 500 and "first".
TEST(Chat, HttpErrorCarriesTheLastStatusAndBody) {
  FakeChatService service(script({
      reply({{"kind", "text"}, {"status", 500}, {"body", "first"}}, 5),
      reply({{"kind", "json"}, {"status", 401}, {"body", {{"error", {{"message", "bad key"}}}}}}),
  }));
  const Outcome out = run_chat(model_at(service.base_url()), simple_request());
  // Rethrown to reach the typed accessors. An error of another type passes the handler, and the
  // test framework reports it as a failure.
  try {
    std::rethrow_exception(out.error);
  } catch (const HttpError& e) {
    EXPECT_EQ(e.code(), 401);
    EXPECT_EQ(e.body(), R"({"error":{"message":"bad key"}})");
    EXPECT_EQ(e.to_json(), Json::array({"HttpError", {{"code", 401}, {"body", e.body()}}}));
    // `rfind` with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(e.to_string().rfind("HttpError(code=401, ", 0), 0u);
  }
}

// A stream of one chunk and the end marker.
Json stream_reply() {
  const Json chunk = {
      {"id", "c1"},
      {"created", 1},
      {"model", "m"},
      {"choices", Json::array({{{"index", 0},
                                {"delta", {{"role", "assistant"}, {"content", "x"}}},
                                {"finish_reason", "stop"}}})}};
  return Json{{"kind", "stream"},
              {"events", Json::array({Json{{"data", chunk}}, Json{{"done", true}}})}};
}

// Makes the service stop partway through the reply and then keep silent without ending it, so that
// only the idle limit can end the wait. `r` is taken by value, which leaves the caller's reply
// unchanged.
Json then_hang(Json r, int stop_after) {
  r["stop_after"] = stop_after;
  r["then"] = "hang";
  return r;
}

TEST(Chat, AServiceThatFallsSilentIsRetried) {
  // The limit applies to each wait separately: the row with six silent replies spends about 6 x
  // 200 = 1200 ms on timeouts, besides the pauses.
  const ChatOptions quick_idle{.retry = kQuickRetry, .idle_limit_ms = 200};
  struct Case {
    int line;
    bool stream;
    std::vector<Json> replies;
    int attempts;
    std::string error;
  };
  // The rows cover different waits: with no head, the limit around the post expires; with half a
  // body or half a stream, the limit given to the reply reader does.
  const Case cases[] = {
      // No head at all.
      {__LINE__, false, {reply({{"kind", "hang"}}), ok_reply()}, 2, "ok"},
      // Half a body, then nothing.
      {__LINE__, false, {then_hang(ok_reply(), 10), ok_reply()}, 2, "ok"},
      // Half a stream, then nothing.
      {__LINE__, true, {then_hang(stream_reply(), 20), stream_reply()}, 2, "ok"},
      {__LINE__, false, {reply({{"kind", "hang"}}, 6)}, 6, "TimeoutError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    FakeChatService service(script(c.replies));
    ChatCompletionParam request = simple_request();
    // Left unset otherwise, so the other rows also cover a request that does not mention `stream`.
    if (c.stream) request.stream = true;
    const Outcome out = run_chat(model_at(service.base_url()), request, quick_idle);
    EXPECT_EQ(service.attempts(), c.attempts);
    EXPECT_EQ(out.error_text(), c.error);
  }
}

TEST(Chat, ACancelledCallIsNotRetried) {
  // Enough silent replies for six attempts, so a wrongly retried call would find another one
  // waiting and raise the attempt count above 1.
  FakeChatService service(script({reply({{"kind", "hang"}}, 6)}));
  struct Stop {};
  bool stopped = false;
  bool chat_ended = false;
  tavik_testing::run_loop([&]() -> async::Async<void> {
    const pino::Logger logger =
        pino::logger("agent", pino::Transport::console(), pino::Level::Info);
    try {
      co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> async::Async<void> {
        g.spawn_coroutine(
            [&]() -> async::Async<void> {
              // Only the pauses are shortened. The idle limit keeps its default of minutes, so a
              // timeout cannot end the attempt before the cancellation does.
              co_await chat(model_at(service.base_url()), simple_request(), logger,
                            {.retry = kQuickRetry});
              // Reached only if `chat` returns normally; a cancellation leaves the coroutine at
              // the await above.
              chat_ended = true;
            },
            /*no_wait=*/false, /*allow_failure=*/false);
        // Once the first attempt waits on the service, the group's failure cancels the call.
        while (service.attempts() == 0) co_await async::internal::event_loop::sleep(5);
        // Leaves the group's body while the call is still waiting. The group has to cancel and
        // finish its task before it passes the exception on, so the flags and the service are
        // still alive when the task last uses them.
        throw Stop{};
      });
    } catch (const Stop&) {
      stopped = true;
    }
  });
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(chat_ended);
  EXPECT_EQ(service.attempts(), 1);
}

TEST(Chat, StreamedReply) {
  // Leaves "finish_reason" out when `finish` is empty, as for a chunk in the middle of a stream.
  auto chunk = [](Json delta, std::optional<std::string> finish) {
    Json choice = {{"index", 0}, {"delta", std::move(delta)}};
    if (finish) choice["finish_reason"] = *finish;
    return Json{
        {"data",
         {{"id", "c1"}, {"created", 1}, {"model", "m"}, {"choices", Json::array({choice})}}}};
  };
  // The content arrives as "Hel" and "lo" and must be joined to "Hello". The chunk behind the end
  // marker must change nothing: reading stops at the marker.
  Json events = Json::array();
  events.push_back(chunk({{"role", "assistant"}, {"content", "Hel"}}, {}));
  events.push_back(chunk({{"content", "lo"}}, "stop"));
  events.push_back({{"done", true}});
  events.push_back(chunk({{"content", "after the end"}}, {}));
  FakeChatService service(script({Json{{"kind", "stream"}, {"events", events}}}));
  ChatCompletionParam request = simple_request();
  request.stream = true;
  const Outcome out = run_chat(model_at(service.base_url()), request);
  ASSERT_EQ(out.error_text(), "ok");
  ASSERT_EQ(out.completion->choices.size(), 1u);
  EXPECT_EQ(out.completion->choices[0].message.to_json()["content"], "Hello");
  // Two chunk records for four events: neither the end marker nor the chunk behind it is logged.
  EXPECT_EQ(out.messages(), (std::vector<std::string>{"RequestSent", "ChunkReceived",
                                                      "ChunkReceived", "ResponseReceived"}));
  EXPECT_EQ(out.records[1]["chunk"]["choices"][0]["delta"]["content"], "Hel");
  EXPECT_EQ(service.requests()[0]["json"]["stream"], true);
}

TEST(Chat, BadBaseUrlsFailEveryAttempt) {
  // A scheme in capitals, a scheme other than http or https, and no scheme at all.
  const char* urls[] = {"HTTP://127.0.0.1/v1", "ftp://127.0.0.1/v1", "127.0.0.1/v1"};
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    const Outcome out = run_chat(model_at(url), simple_request());
    EXPECT_EQ(out.error_text(), "tarrowlang/tavik/openai.InvalidUri.InvalidUri");
    // The record is written before the URL is taken apart, so even attempts that never open a
    // connection leave one each.
    EXPECT_EQ(out.messages(), std::vector<std::string>(6, "RequestSent"));
  }
}

TEST(Chat, NothingIsLoggedAtInfo) {
  FakeChatService service(script({ok_reply()}));
  const Outcome out = run_chat(model_at(service.base_url()), simple_request(),
                               {.retry = kQuickRetry}, pino::Level::Info);
  EXPECT_EQ(out.error_text(), "ok");
  // Checked after a successful call, so the list is empty because of the level and not because
  // nothing happened.
  EXPECT_TRUE(out.records.empty());
}

// HTTPS against a local service whose certificate a test CA signed; the CA is trusted through
// SSL_CERT_FILE, set before the first TLS client context of the process.
class ChatTls : public ::testing::Test {
 protected:
  // Runs once before the suite's first test, so the variable is in place when a client first
  // connects over TLS. The last argument of `setenv` replaces a value that the environment already
  // holds.
  static void SetUpTestSuite() {
    certs_ = new tavik_testing::TestCertificates();
    setenv("SSL_CERT_FILE", certs_->ca_file().c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // Static because the suite's set-up and tear-down are static functions and both tests use the
  // same certificates.
  static tavik_testing::TestCertificates* certs_;
};

tavik_testing::TestCertificates* ChatTls::certs_ = nullptr;

TEST_F(ChatTls, PostsOverTls) {
  // The reset comes first so that the good reply has to travel over a second TLS connection,
  // opened by the retry.
  FakeChatService service(script({reply({{"kind", "reset"}}), ok_reply("secure")}),
                          {.cert_file = certs_->cert_file(), .key_file = certs_->key_file()});
  // Makes sure that the service really offers TLS; over plain HTTP the rest of the test could pass
  // without touching it.
  ASSERT_EQ(service.base_url().rfind("https://", 0), 0u) << service.base_url();
  const Outcome out = run_chat(model_at(service.base_url()), simple_request());
  ASSERT_EQ(out.error_text(), "ok");
  EXPECT_EQ(service.attempts(), 2);
  const std::vector<Json> log = service.requests();
  // The request that was answered with a reset is logged as well, so index 1 is the retry.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(header_names(log[1]), "Authorization;Content-Type;Connection;Host;Transfer-Encoding;");
  EXPECT_EQ(log[1]["json"], simple_request().to_json());
}

TEST_F(ChatTls, AnUntrustedCertificateFailsEveryAttempt) {
  const tavik_testing::TestCertificates other;  // a CA nobody trusts
  FakeChatService service(script({ok_reply()}),
                          {.cert_file = other.cert_file(), .key_file = other.key_file()});
  const Outcome out = run_chat(model_at(service.base_url()), simple_request());
  EXPECT_NE(out.error_text(), "ok");
  // The handshake fails before a request is sent, so the service counts nothing although the
  // client records six attempts. The scripted good reply is there to make a wrongly accepted
  // certificate show as "ok".
  EXPECT_EQ(service.attempts(), 0);
  EXPECT_EQ(out.messages(), std::vector<std::string>(6, "RequestSent"));
}

}  // namespace
}  // namespace tavik::openai
