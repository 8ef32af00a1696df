/*
 * Checks which log records reach the "/v1/events" stream, and how posted messages become agent
 * runs. Each stream test logs through server_logger, which appends every record that passes the
 * level to `all` and then hands it to the server's log broadcast, so the frames read from a socket
 * can be compared with `all`. The MessagePump tests add the message pump, a root agent and a
 * scripted chat service: a posted message goes through the server's queue to the pump, and the
 * run's records come back on the stream. Server, clients and pump share one loop, so the tests
 * wait on counts instead of assuming that something has already happened.
 */
#include "cmd/server/event_stream.h"

#include <malloc.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "cmd/server/pump.h"
#include "cmd/server/test_support.h"
#include "core/json/parse.h"
#include "core/json/write.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using async::Async;
using core::json::Json;
using tavik_testing::TempTree;
using test::connect_to;
using test::post_json;
using test::read_chunk;
using test::read_event;
using test::read_head;
using test::request;
using test::RouteServer;
using test::server_logger;
using test::TcpPtr;
namespace pino = internal::pino;

// The frame of one event as it is sent.
std::string frame(const Json& record) {
  // Put together by hand instead of calling event_frame, so the stream tests compare the server's
  // bytes with a separate rendering of the same record.
  return "event: tavik\ndata: " + core::json::write(record) + "\n\n";
}

TEST(EventStream, OnlyTheAgentsThreeEventsAndAFailedRunAreStreamed) {
  struct Case {
    // The table row's own line, given to SCOPED_TRACE so a failure names the case that broke.
    int line;
    Json record;
    bool streamed;
  };
  // The match is exact and case-sensitive. The last four rows cover a `msg` that is not a string,
  // a record without `msg`, and records that are not objects; all of these must give false, not
  // raise.
  const Case cases[] = {
      {__LINE__, Json{{"msg", "MessageAdded"}}, true},
      {__LINE__, Json{{"msg", "PostToolCall"}}, true},
      {__LINE__, Json{{"msg", "RequestCompleted"}}, true},
      {__LINE__, Json{{"msg", "requestcompleted"}}, false},
      {__LINE__, Json{{"msg", "TavikFailed"}}, true},
      {__LINE__, Json{{"msg", "tavikfailed"}}, false},
      {__LINE__, Json{{"msg", "ModelLoaded"}}, false},
      {__LINE__, Json{{"msg", "ToolAdded"}}, false},
      {__LINE__, Json{{"msg", "PreConversation"}}, false},
      {__LINE__, Json{{"msg", "PostConversation"}}, false},
      {__LINE__, Json{{"msg", "PreToolCall"}}, false},
      {__LINE__, Json{{"msg", "TokenCounted"}}, false},
      {__LINE__, Json{{"msg", "RequestSent"}}, false},
      {__LINE__, Json{{"msg", 1}}, false},
      {__LINE__, Json{{"message", "MessageAdded"}}, false},
      {__LINE__, Json::array({"MessageAdded"}), false},
      {__LINE__, Json("MessageAdded"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(is_streamed(c.record), c.streamed);
  }
  // Pins the bytes: `msg` stays ahead of `a`, so keys keep their insertion order, and the slash is
  // not escaped.
  EXPECT_EQ(event_frame(Json{{"msg", "MessageAdded"}, {"a", "/"}}).str(),
            "event: tavik\ndata: {\"msg\":\"MessageAdded\",\"a\":\"/\"}\n\n");
}

// Every frame is kept for the life of the server, so it holds no more memory than its length:
// a record of a few hundred bytes once took nearly twice that.
TEST(EventStream, AFrameTakesItsOwnLengthOfMemory) {
  // The frame around the text takes 53 bytes, so size 100 gives a line of 153 bytes and a limit of
  // 185. The fixed slack of 32 leaves room for the allocator's rounding but not for a buffer that
  // grew by doubling.
  for (std::size_t size : {0, 100, 300, 1000, 100000}) {
    SCOPED_TRACE(size);
    const async::io::Bytes line =
        event_frame(Json{{"msg", "MessageAdded"}, {"text", std::string(size, 'x')}});
    // malloc_usable_size accepts only the start of a heap block, so this check relies on data()
    // pointing at one.
    EXPECT_LE(::malloc_usable_size(const_cast<char*>(line.data())), line.size() + 32);
  }
}

TEST(EventStream, ALateListenerGetsTheHistoryFirstThenTheLiveEvents) {
  TempTree tree("stream");
  RouteServer server(tree.path());
  auto all = std::make_shared<std::vector<Json>>();
  const pino::Logger logger = server_logger(server.log, all);
  server.run([&](int port) -> Async<void> {
    co_await logger.info("ModelLoaded", {{"name", nullptr}});
    co_await logger.info("MessageAdded", {{"message", {{"role", "system"}, {"content", "s"}}}});
    co_await logger.info("ToolAdded", {{"tool", "t"}});
    co_await logger.info("RequestCompleted", {{"usage", nullptr}, {"message", "m"}});
    co_await logger.error("TavikFailed", {{"error", "e"}});
    co_await logger.info("PostToolCall", {{"tool_call", "c"}, {"result", 1}, {"text", "1"}});
    // Of the six records, ModelLoaded (index 0) and ToolAdded (index 2) are not kept, which leaves
    // indices 1, 3, 4 and 5 of `all` to be replayed below.
    EXPECT_EQ(server.log.history().size(), 4u);

    TcpPtr conn = co_await test::open_stream(port);
    EXPECT_EQ(co_await read_event(*conn), frame((*all)[1]));
    EXPECT_EQ(co_await read_event(*conn), frame((*all)[3]));
    EXPECT_EQ(co_await read_event(*conn), frame((*all)[4]));
    EXPECT_EQ(co_await read_event(*conn), frame((*all)[5]));
    co_await logger.info("MessageAdded", {{"message", "live"}});
    // server_logger appends to `all` before it passes the record on, so back() is the live record
    // by the time its frame arrives.
    EXPECT_EQ(co_await read_event(*conn), frame(all->back()));
    conn->close();
  });
}

TEST(EventStream, TwoListenersEachGetEveryEventAndOneLeaving) {
  TempTree tree("stream");
  RouteServer server(tree.path());
  auto all = std::make_shared<std::vector<Json>>();
  const pino::Logger logger = server_logger(server.log, all);
  server.run([&](int port) -> Async<void> {
    TcpPtr a = co_await test::open_stream(port);
    TcpPtr b = co_await test::open_stream(port);
    co_await test::wait_until([&] { return server.log.listening() == 2; });
    co_await logger.info("MessageAdded", {{"message", "one"}});
    EXPECT_EQ(co_await read_event(*a), frame(all->back()));
    EXPECT_EQ(co_await read_event(*b), frame(all->back()));
    a->close();
    // The server learns of the closed socket in its own time, so the next event is logged after
    // the count has dropped. It then shows that the remaining listener is unaffected.
    co_await test::wait_until([&] { return server.log.listening() == 1; });
    co_await logger.info("MessageAdded", {{"message", "two"}});
    EXPECT_EQ(co_await read_event(*b), frame(all->back()));
    b->close();
    co_await test::wait_until([&] { return server.log.listening() == 0; });
  });
}

// A client that never reads holds up nobody: the other listener keeps up with thousands of
// events while its stream's writes wait, and what the stalled one costs is its place in the
// one shared history. The events (12 MB) are several times what the stalled client's small
// receive buffer and the server's send buffer (at most 4 MB here) take in, so its stream is
// truly left behind.
TEST(EventStream, AListenerThatNeverReadsDelaysNobody) {
  constexpr int kEvents = 3000;
  TempTree tree("stream");
  RouteServer server(tree.path());
  auto all = std::make_shared<std::vector<Json>>();
  const pino::Logger logger = server_logger(server.log, all);
  const std::string padding(4000, 'p');
  server.run([&](int port) -> Async<void> {
    TcpPtr stalled = co_await connect_to(port);
    // Set before the request is written, so no part of the answer can arrive under the larger
    // default buffer.
    const int small_buffer = 4096;
    ::setsockopt(stalled->fd(), SOL_SOCKET, SO_RCVBUF, &small_buffer, sizeof small_buffer);
    // The request is written directly because open_stream would read the head, and this client
    // must read nothing.
    co_await stalled->write(request("GET", "/v1/events", port));
    TcpPtr reader = co_await test::open_stream(port);
    co_await test::wait_until([&] { return server.log.listening() == 2; });
    int received = 0;
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg([&]() -> Async<void> {
        for (int i = 0; i < kEvents; ++i) {
          std::string event = co_await read_event(*reader);
          // Everything logged here is a streamed MessageAdded, so event i on the wire is entry i
          // of `all`. A mismatch is reported with ADD_FAILURE and a break, since the ASSERT macros
          // use a plain return, which a coroutine does not allow.
          if (event != frame((*all)[static_cast<std::size_t>(i)])) {
            ADD_FAILURE() << "event " << i;
            break;
          }
          ++received;
        }
      });
      for (int i = 0; i < kEvents; ++i) {
        // The index makes each record different, so a lost, repeated or reordered event shows up
        // as a mismatch.
        co_await logger.info("MessageAdded", {{"message", padding}, {"i", i}});
        // Give the streams their turn every so often, as the agent's own waits do.
        if (i % 50 == 0) co_await async::sleep(1);
      }
    });
    EXPECT_EQ(received, kEvents);
    // The reader waits for more, while the stalled stream is still behind, its write waiting:
    // the events are far more than the sockets' buffers hold.
    co_await test::wait_until([&] { return server.log.waiting() > 0; });
    EXPECT_EQ(server.log.waiting(), 1u);
    // Every event is held once, in the history, however far behind the stalled stream is.
    EXPECT_EQ(server.log.history().size(), std::size_t{kEvents});
    EXPECT_EQ(server.log.listening(), 2u);
    stalled->close();
    reader->close();
    // Closing must also end the stream whose write is stuck; if it did not, the count would stay
    // above 0 and wait_until would fail after its ten seconds.
    co_await test::wait_until([&] { return server.log.listening() == 0; });
  });
}

TEST(EventStream, AtLevelWarnTheAgentsEventsAreNotRecordedAndOnlyAFailedRunIsSent) {
  TempTree tree("stream");
  RouteServer server(tree.path());
  auto all = std::make_shared<std::vector<Json>>();
  const pino::Logger logger = server_logger(server.log, all, pino::Level::Warn);
  server.run([&](int port) -> Async<void> {
    co_await logger.info("MessageAdded", {{"message", "m"}});
    co_await logger.error("TavikFailed", {{"error", "e"}});
    // The Info record is dropped by the logger itself, so it is missing even from `all`, which
    // otherwise takes unstreamed records too.
    EXPECT_EQ(all->size(), 1u);
    EXPECT_EQ(server.log.history().size(), 1u);
    TcpPtr conn = co_await test::open_stream(port);
    EXPECT_EQ(co_await read_event(*conn), frame(all->back()));
    // Running out of time is the expected result: it shows that nothing follows the failure. Any
    // chunk, even the empty one that ends a stream, would give the optional a value.
    std::optional<std::string> chunk = co_await async::with_timeout_opt(
        200, [&]() -> Async<std::string> { co_return co_await read_chunk(*conn); });
    EXPECT_FALSE(chunk.has_value());
    conn->close();
  });
}

// The pump against the fake chat service: a root agent without tools on a directory of its
// own.
class Pump {
 public:
  explicit Pump(const Json& script) : service_(script), server_(tree_.path()) {}

  // Shared with the logger's callback and owned by the fixture, so the records can still be read
  // after run() has returned.
  const std::shared_ptr<std::vector<Json>> all = std::make_shared<std::vector<Json>>();

  tavik_testing::FakeChatService& service() { return service_; }
  RouteServer& server() { return server_; }

  int count(const std::string& msg) const {
    int n = 0;
    for (const Json& r : *all) n += r["msg"] == msg ? 1 : 0;
    return n;
  }

  // Runs body(port) beside the server and the pump.
  template <class F>
  void run(F body) {
    const pino::Logger logger = server_logger(server_.log, all);
    server_.run([&](int port) -> Async<void> {
      model::Model m;
      m.name = "test";
      m.model_name = "gpt-test";
      m.api_key = "sk-test";
      m.base_url = service_.base_url();
      agent::AgentOptions options;
      // Five retries make six attempts a run, which is exactly what the failing script's repeat of
      // 6 uses up.
      options.chat.retry = openai::RetryPolicy{.delay = {1, 2.0, 1}, .max_retry = 5};
      std::shared_ptr<agent::Agent> root =
          co_await agent::Agent::new_(m, logger, tree_.path(), std::move(options));
      // Declared outside the task group so that it outlives the pump task working with it.
      Tavik tavik{logger, root, std::make_shared<internal::spawn::Manager>(tree_.path())};
      co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
        // Because of no_wait the group ends when body returns, without waiting for the pump to
        // finish.
        g.spawn_bg([&]() { return message_pump(server_.messages, tavik, logger); },
                   /*no_wait=*/true);
        co_await body(port);
      });
    });
  }

 private:
  // Must stay ahead of server_, whose constructor takes this tree's path; members are initialised
  // in the order they are declared.
  TempTree tree_{"pump"};
  tavik_testing::FakeChatService service_;
  RouteServer server_;
};

Json text_reply(const std::string& content, int head_delay_ms = 0) {
  Json body =
      Json{{"id", "c1"},
           {"created", 1},
           {"model", "gpt-test"},
           {"choices",
            Json::array({Json{{"index", 0},
                              {"finish_reason", "stop"},
                              {"message", Json{{"role", "assistant"}, {"content", content}}}}})}};
  Json reply = Json{{"kind", "json"}, {"body", body}};
  if (head_delay_ms > 0) reply["head_delay_ms"] = head_delay_ms;
  return reply;
}

std::string user_post(int port, const std::string& text) {
  return post_json("/v1/message", port,
                   Json{{"message", Json{{"role", "user"}, {"content", text}}}}.dump());
}

TEST(MessagePump, AMessagePostedDuringARunWaitsForItsOwnRun) {
  // The 500 ms delay on the first reply keeps the first run open long enough for the second
  // message to be posted during it.
  Pump pump(Json{{"replies", Json::array({text_reply("first", 500), text_reply("second")})}});
  pump.run([&](int port) -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    EXPECT_EQ((co_await test::ask(port, user_post(port, "one"))).body, "{}");
    // One request at the service proves that the first run is under way, so "two" really arrives
    // in the middle of it.
    co_await test::wait_until([&] { return pump.service().requests().size() == 1; });
    // Answered at once while the first run waits for its reply.
    EXPECT_EQ((co_await test::ask(port, user_post(port, "two"))).body, "{}");
    // The second message has been accepted but is still queued: its MessageAdded is logged when
    // its own run begins.
    EXPECT_EQ(pump.count("MessageAdded"), 1);
    co_await test::wait_until([&] { return pump.count("RequestCompleted") == 2; });

    // On the stream: each message, then its run's answer, in order.
    std::vector<std::string> kinds;
    for (int i = 0; i < 4; ++i) {
      const Json record = co_await test::read_record(*stream);
      kinds.push_back(record["msg"].get<std::string>() + ":" +
                      record["message"]["content"].get<std::string>());
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"MessageAdded:one", "RequestCompleted:first",
                                               "MessageAdded:two", "RequestCompleted:second"}));
    stream->close();
    // The second run carried the whole conversation.
    const Json second = pump.service().requests()[1]["json"];
    // The user's "one", the assistant's "first" and the user's "two".
    EXPECT_EQ(second["messages"].size(), 3u);
  });
}

TEST(MessagePump, AFailedRunIsStreamedAndTheNextRunSendsItsMessageAgain) {
  Json failing = Json{{"kind", "text"}, {"status", 503}, {"body", "overloaded"}, {"repeat", 6}};
  Pump pump(Json{{"replies", Json::array({failing, text_reply("fine")})}});
  pump.run([&](int port) -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    co_await test::ask(port, user_post(port, "one"));
    // Waiting for the failure before posting "two" fixes the order of records expected on the
    // stream.
    co_await test::wait_until([&] { return pump.count("TavikFailed") == 1; });
    co_await test::ask(port, user_post(port, "two"));
    co_await test::wait_until([&] { return pump.count("RequestCompleted") == 1; });
    for (const Json& r : *pump.all) {
      if (r["msg"] != "TavikFailed") continue;
      EXPECT_EQ(r["level"], "Error");
      // The outer code stays -1, while the HTTP status and body are carried in the message and the
      // metadata.
      EXPECT_EQ(core::json::write(r["error"]),
                R"j({"code":-1,"message":"HttpError(code=503, body=\"overloaded\")",)j"
                R"j("metadata":["HttpError",{"code":503,"body":"overloaded"}]})j");
    }
    // On the stream, in its place between the two runs.
    std::vector<std::string> kinds;
    for (int i = 0; i < 4; ++i) {
      const Json record = co_await test::read_record(*stream);
      // A TavikFailed record has no `message`, so it adds its bare name to the list.
      kinds.push_back(record["msg"].get<std::string>() +
                      (record.contains("message")
                           ? ":" + record["message"]["content"].get<std::string>()
                           : ""));
    }
    EXPECT_EQ(kinds, (std::vector<std::string>{"MessageAdded:one", "TavikFailed",
                                               "MessageAdded:two", "RequestCompleted:fine"}));
    stream->close();
  });
  // What the user wrote before the failure is sent again, first.
  const std::vector<Json> requests = pump.service().requests();
  // Six failed attempts of the first run and one successful request of the second. The assertion
  // stops the test here, before back() could be called on an empty list.
  ASSERT_EQ(requests.size(), 7u);
  const Json& messages = requests.back()["json"]["messages"];
  // The failed run left no assistant message behind, so the two user messages stand next to each
  // other.
  ASSERT_EQ(messages.size(), 2u);
  // A text, or parts (which may carry a cache marker).
  auto text_of = [](const Json& m) {
    const Json& content = m["content"];
    return content.is_string() ? content : content[0]["text"];
  };
  EXPECT_EQ(text_of(messages[0]), "one");
  EXPECT_EQ(text_of(messages[1]), "two");
}

}  // namespace
}  // namespace tavik::cmd::server
