// The server when what it depends on fails: the model service answering with errors, breaking
// off or falling silent, and a disk that takes no more bytes while a file is saved. What counts
// is what a user would find: the files on disk whole and readable, the answers on the wire, and
// a server that goes on serving.
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/test_access.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "cmd/server/pump.h"
#include "cmd/server/test_end_to_end.h"
#include "cmd/server/test_support.h"
#include "core/json/parse.h"
#include "openai/chat.h"
#include "tavik/tavik.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/scoped_env.h"

namespace tavik::cmd::server {
namespace {

using async::Async;
using core::json::Json;
using test::answer;
using test::calls;
using test::eventually;
using test::Project;
using test::ServerProcess;
using test::TcpPtr;
using test::tool_call;
using test::user_message;

// Reads records of the stream until one is the "RequestCompleted" whose answer is `content`;
// returns every record read, that one last. Fails the test after `seconds`.
Async<std::vector<Json>> records_until_answer(test::Tcp& stream, const std::string& content,
                                              int seconds = 30) {
  std::vector<Json> records;
  co_await async::with_timeout(seconds * 1000, [&]() -> Async<void> {
    while (true) {
      records.push_back(co_await test::read_record(stream));
      const Json& r = records.back();
      if (r["msg"] == "RequestCompleted" && r["message"].value("content", Json()) == content) {
        co_return;
      }
    }
  });
  co_return records;
}

// A streamed record as "msg:text" (the text of its message, or of its error).
std::string shown(const Json& r) {
  const std::string msg = r["msg"].get<std::string>();
  if (msg == "TavikFailed") return msg + ":" + r["error"]["message"].get<std::string>();
  const Json& m = r["message"];
  const Json content = m.value("content", Json());
  return msg + ":" + (content.is_string() ? content.get<std::string>() : m.dump());
}

Async<void> post(int port, const std::string& text) {
  const test::Answer posted =
      co_await test::ask(port, test::post_json("/v1/message", port, user_message(text)));
  EXPECT_EQ(posted.body, "{}");
}

// The texts of the user and assistant messages of a conversation file or a request, in order.
std::vector<std::string> texts(const Json& messages) {
  std::vector<std::string> out;
  for (const Json& entry : messages) {
    const Json& m = entry.contains("message") ? entry["message"] : entry;
    const Json content = m.value("content", Json());
    if (m["role"] == "system") {
      out.push_back("system");
    } else if (content.is_string()) {
      out.push_back(content.get<std::string>());
    } else if (content.is_array()) {
      out.push_back(content[0]["text"].get<std::string>());
    } else {
      out.push_back(m["role"].get<std::string>());
    }
  }
  return out;
}

// The failed attempts of a turn are retried after real pauses, and the turn completes on the
// attempt that works: the service saw the same request three times.
TEST(ServerFaults, AnErrorStatusAndAResetMidBodyAreRetriedUntilTheRunCompletes) {
  Json cut = answer("never whole");
  cut["stop_after"] = 20;
  cut["then"] = "reset";
  tavik_testing::FakeChatService service(
      Json{{"replies", Json::array({Json{{"kind", "text"}, {"status", 503}, {"body", "overloaded"}},
                                    cut, answer("recovered")})}});
  test::RunningServer server(service);
  const Project& project = server.project;
  const int port = server.port;
  ASSERT_NE(port, 0);

  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    co_await post(port, "hello");
    records = co_await records_until_answer(*stream, "recovered");
    stream->close();
  });
  int completed = 0;
  for (const Json& r : records) completed += r["msg"] == "RequestCompleted" ? 1 : 0;
  EXPECT_EQ(completed, 1);

  const std::vector<Json> requests = service.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i]["reply"], i);
    EXPECT_EQ(requests[i]["json"], requests[0]["json"]);
  }
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> saved = project.conversations();
    return saved.size() == 1 && saved[0].find("recovered") != std::string::npos;
  }));
  EXPECT_EQ(texts(test::the_conversation(project)["messages"]),
            (std::vector<std::string>{"system", "hello", "recovered"}));
  server.process.signal(SIGTERM);
  EXPECT_EQ(server.process.wait(), 128 + SIGTERM);
}

// Six failed attempts, with the real pauses between them, end the run: the failure is streamed
// and told on the console, the conversation file stays as the turn before left it, and the
// next run sends the failed turn's message again ahead of its own.
TEST(ServerFaults, EveryAttemptFailingEndsTheRunVisiblyAndTheNextRunSendsItsMessageAgain) {
  tavik_testing::FakeChatService service(
      Json{{"replies",
            Json::array({answer("first answer"),
                         Json{{"kind", "text"}, {"status", 500}, {"body", "down"}, {"repeat", 6}},
                         answer("third answer")})}});
  test::RunningServer server(service);
  const Project& project = server.project;
  const int port = server.port;
  ASSERT_NE(port, 0);

  std::string before;
  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    co_await post(port, "one");
    co_await records_until_answer(*stream, "first answer");
    EXPECT_TRUE(eventually([&] { return project.conversations().size() == 1; }));
    before = project.conversations().at(0);

    co_await post(port, "two");
    // The failed turn can write nothing: its reply never came.
    EXPECT_TRUE(eventually([&] { return service.attempts() == 7; }, 60));
    EXPECT_EQ(project.conversations(), std::vector<std::string>{before});

    co_await post(port, "three");
    records = co_await records_until_answer(*stream, "third answer", 60);
    stream->close();
  });

  // On the wire: the failed turn's message and why it failed, then the next one's and its
  // answer.
  std::vector<std::string> events;
  for (const Json& r : records) events.push_back(shown(r));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "MessageAdded:two", "TavikFailed:HttpError(code=500, body=\"down\")",
                        "MessageAdded:three", "RequestCompleted:third answer"}));
  const std::vector<Json> requests = service.requests();
  ASSERT_EQ(requests.size(), 8u);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(requests[i]["json"], requests[1]["json"]);
  EXPECT_EQ(texts(requests[7]["json"]["messages"]),
            (std::vector<std::string>{"system", "one", "first answer", "two", "three"}));

  // The turn before the failure is kept entry for entry; what the user wrote in the failed one
  // came with the next.
  const Json now = test::conversation_after(project, before, "third answer", 3);
  EXPECT_EQ(texts(now["messages"]), (std::vector<std::string>{"system", "one", "first answer",
                                                              "two", "three", "third answer"}));
  server.process.signal(SIGTERM);
  EXPECT_EQ(server.process.wait(), 128 + SIGTERM);
  // The console says it too, where the daemon's user reads the servers' lines.
  const std::string out = server.process.rest();
  EXPECT_NE(out.find("\n[ERROR] The run failed: HttpError(code=500, body=\"down\")\n"),
            std::string::npos)
      << out;
}

// The server in this process, as `server_main` assembles it (the real `Tavik` with its eight
// tools, the pump, the process manager's loop and the routes on loopback), with the chat call's
// pauses and idle limit chosen by the test.
class InProcessServer {
 public:
  InProcessServer(const Json& script, openai::ChatOptions chat)
      : service_(script), chat_(chat), routes_(project_.work.path()) {
    project_.catalogue(service_.base_url());
  }

  const std::shared_ptr<std::vector<Json>> all = std::make_shared<std::vector<Json>>();
  tavik_testing::FakeChatService& service() { return service_; }
  const Project& project() const { return project_; }

  // The records whose "msg" is `msg`.
  std::vector<Json> records(const std::string& msg) const {
    std::vector<Json> out;
    for (const Json& r : *all) {
      if (r["msg"] == msg) out.push_back(r);
    }
    return out;
  }

  // Runs body(port) beside the server.
  template <class F>
  void run(F body) {
    tavik_testing::ScopedEnv home("HOME", project_.home.path());
    const internal::pino::Logger logger = test::server_logger(routes_.log, all);
    routes_.run([&](int port) -> Async<void> {
      Tavik tavik = co_await Tavik::new_(logger, "fake", project_.work.path());
      agent::TestAccess::chat_options(*tavik.agent) = chat_;
      co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
        g.spawn_bg([&]() { return message_pump(routes_.messages, tavik, logger); },
                   /*no_wait=*/true);
        g.spawn_bg([&]() { return tavik.processes->start(); }, /*no_wait=*/true);
        co_await body(port);
      });
    });
  }

 private:
  Project project_;
  tavik_testing::FakeChatService service_;
  openai::ChatOptions chat_;
  test::RouteServer routes_;
};

Json failing(Json reply, int repeat = 6) {
  reply["repeat"] = repeat;
  return reply;
}

// A completion cut off after `bytes` of its body, ending as `then` says.
Json cut(int bytes, const std::string& then, const std::string& framing = "length") {
  return Json{{"kind", "json"},
              {"body", answer("x")["body"]},
              {"stop_after", bytes},
              {"then", then},
              {"framing", framing}};
}

struct FailedTurn {
  int line;
  Json failing;
  // Attempts the failed turn makes.
  int attempts;
  // The record's "message" and "metadata".
  std::string message;
  Json metadata;
  std::int64_t idle_limit_ms = openai::kIdleLimitMs;
};

// However the service fails, once every attempt has failed the run ends with one "TavikFailed"
// record, the conversation file is the one the turn before wrote, and the next run sends the
// failed turn's message again on that conversation.
void expect_failed_turns_leave_no_trace(const std::vector<FailedTurn>& cases) {
  for (const FailedTurn& c : cases) {
    SCOPED_TRACE(c.line);
    openai::ChatOptions chat;
    chat.retry = openai::RetryPolicy{.delay = {1, 2.0, 1}, .max_retry = 5};
    chat.idle_limit_ms = c.idle_limit_ms;
    InProcessServer server(
        Json{{"replies", Json::array({answer("first answer"), c.failing, answer("third answer")})}},
        chat);
    std::string before;
    server.run([&](int port) -> Async<void> {
      co_await post(port, "one");
      co_await test::wait_until([&] {
        return server.records("RequestCompleted").size() == 1 &&
               server.project().conversations().size() == 1;
      });
      before = server.project().conversations().at(0);
      co_await post(port, "two");
      co_await test::wait_until([&] { return server.records("TavikFailed").size() == 1; }, 60);
      EXPECT_EQ(server.project().conversations(), std::vector<std::string>{before});
      co_await post(port, "three");
      co_await test::wait_until([&] { return server.records("RequestCompleted").size() == 2; });
      co_await test::wait_until([&] {
        const std::vector<std::string> saved = server.project().conversations();
        return saved.size() == 1 && saved[0].find("third answer") != std::string::npos;
      });
    });

    const std::vector<Json> failed = server.records("TavikFailed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]["level"], "Error");
    const Json& error = failed[0]["error"];
    EXPECT_EQ(error["code"], -1);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(error["metadata"], c.metadata);

    const std::vector<Json> requests = server.service().requests();
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(c.attempts + 2));
    EXPECT_EQ(texts(requests.back()["json"]["messages"]),
              (std::vector<std::string>{"system", "one", "first answer", "two", "three"}));
    test::conversation_after(server.project(), before, "third answer", 3);
  }
}

TEST(ServerFaults, InProcessEveryKindOfFailedTurnLeavesTheConversationAsItWas) {
  expect_failed_turns_leave_no_trace({
      {__LINE__, failing(Json{{"kind", "text"}, {"status", 502}, {"body", "bad gateway"}}), 6,
       "HttpError(code=502, body=\"bad gateway\")",
       Json::array({"HttpError", Json{{"code", 502}, {"body", "bad gateway"}}})},
      {__LINE__, failing(Json{{"kind", "reset"}}), 6,
       "OSError(\"@socket.Tcp::read(): Connection reset by peer\")",
       "tarrowlang/async/os_error.OSError.OSError"},
      {__LINE__, failing(cut(20, "reset")), 6,
       "OSError(\"@socket.Tcp::read(): Connection reset by peer\")",
       "tarrowlang/async/os_error.OSError.OSError"},
      {__LINE__, failing(cut(20, "close")), 6, "ReaderClosed",
       "tarrowlang/async/io.ReaderClosed.ReaderClosed"},
      {__LINE__, failing(cut(20, "close", "chunked")), 6, "ReaderClosed",
       "tarrowlang/async/io.ReaderClosed.ReaderClosed"},
      {__LINE__, failing(Json{{"kind", "text"}, {"body", "not json"}}), 6,
       "Invalid character 'o' at line 1, column 2",
       Json::array({"InvalidChar", Json{{"line", 1}, {"column", 2}}, "o"})},
      {__LINE__, failing(Json{{"kind", "text"}, {"body_hex", "7b22c328"}}), 6,
       "tarrowlang/core/encoding/utf8.Malformed.Malformed",
       "tarrowlang/core/encoding/utf8.Malformed.Malformed"},
      {__LINE__, failing(Json{{"kind", "json"}, {"body", Json{{"id", "x"}}}}), 6,
       "JsonDecodeError((, \"Missing 'choices' field\"))",
       Json::array({"JsonDecodeError", Json::array({"", "Missing 'choices' field"})})},
      {__LINE__, failing(Json{{"kind", "raw"}, {"data", "HTTP/1.1 200\r\nbroken\r\n\r\n"}}), 6,
       "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__,
       failing(
           Json{{"kind", "json"},
                {"body",
                 Json{{"id", "e"}, {"created", 1}, {"model", "g"}, {"choices", Json::array()}}}},
           1),
       1, "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices",
       "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices"},
      // Heads and framings the client cannot read.
      {__LINE__, failing(Json{{"kind", "raw"}, {"data", "HTTP/2 200 OK\r\n\r\n"}}), 6,
       "HttpVersionNotSupported(\"HTTP/2\")",
       "tarrowlang/async/http.HttpProtocolError.HttpVersionNotSupported"},
      {__LINE__,
       failing(Json{{"kind", "raw"},
                    {"data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\nxyz"}}),
       6, "NotImplemented", "tarrowlang/async/http.HttpProtocolError.NotImplemented"},
      {__LINE__,
       failing(Json{{"kind", "raw"}, {"data", "HTTP/1.1 200 OK\r\nContent-Length: ten\r\n\r\n"}}),
       6, "invalid syntax", "tarrowlang/core/strconv.StrConvError.StrConvError"},
      {__LINE__,
       failing(Json{{"kind", "raw"},
                    {"data", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n"}}),
       6, "value out of range", "tarrowlang/core/strconv.StrConvError.StrConvError"},
      {__LINE__,
       failing(Json{{"kind", "raw"},
                    {"data", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"}}),
       6, "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__,
       failing(Json{{"kind", "raw"},
                    {"data",
                     "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                     "ffffffffffffffffffff\r\n"}}),
       6, "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__,
       failing(
           Json{{"kind", "raw"},
                {"data", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabc"}}),
       6, "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__,
       failing(Json{{"kind", "raw"}, {"data", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"}}), 6,
       "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__, failing(Json{{"kind", "raw"}, {"data", "HTTP/1.1 2x0 OK\r\n\r\n"}}), 6,
       "BadRequest", "tarrowlang/async/http.HttpProtocolError.BadRequest"},
      {__LINE__, failing(Json{{"kind", "raw"}, {"data", ""}}), 6, "ReaderClosed",
       "tarrowlang/async/io.ReaderClosed.ReaderClosed"},
      {__LINE__, failing(Json{{"kind", "close"}}), 6, "ReaderClosed",
       "tarrowlang/async/io.ReaderClosed.ReaderClosed"},
  });
}

// A service that falls silent, before its head or in the middle of its body, under a short idle
// limit: the same outcome.
TEST(ServerFaults, InProcessASilentServiceLeavesTheConversationAsItWas) {
  expect_failed_turns_leave_no_trace({
      {__LINE__, failing(cut(20, "hang")), 6, "TimeoutError",
       "tarrowlang/async.TimeoutError.TimeoutError", 1000},
      {__LINE__, failing(Json{{"kind", "hang"}}), 6, "TimeoutError",
       "tarrowlang/async.TimeoutError.TimeoutError", 1000},
  });
}

// Two ways to run out of room while saving. Under a cap on the size of the files a process
// writes (RLIMIT_FSIZE, set by the shell that starts the server, with SIGXFSZ ignored so that
// a write past the cap fails with EFBIG instead of killing it), every file over 256 KiB fails.
// On a small file system of its own (a tmpfs, where the test may mount one), the disk is
// filled after the first turn until 192 KiB are left. Either way the files the test puts there
// (300 KiB each) can no longer be replaced, the conversation of a few turns (under 100 KiB)
// still can, and one with a 400 KiB answer cannot.
constexpr int kFileSizeLimitBlocks = 512;  // of 512 bytes: 256 KiB
constexpr std::size_t kLeftOnDisk = 192 * 1024;
constexpr std::size_t kTooLarge = 300 * 1024;

struct OutOfRoom {
  test::Program server;
  // Called once the first turn has saved its files and the test has put its large ones.
  std::function<void()> after_first_turn;
  // What a failed write says.
  std::string error;
};

OutOfRoom capped_file_size() {
  return OutOfRoom{test::Program{{"/bin/sh", "-c",
                                  "ulimit -f " + std::to_string(kFileSizeLimitBlocks) +
                                      " && trap '' XFSZ && exec \"$0\" \"$@\"",
                                  test::server_binary(), "-m", "fake"}},
                   [] {}, "File too large"};
}

// The replies of the four turns of `saves_that_do_not_fit`.
Json out_of_room_script() {
  const std::string big_answer(400 * 1024, 'z');
  return Json{
      {"replies",
       Json::array(
           {calls({tool_call("call_1", "todo_write",
                             Json{{"action", "create"}, {"content", "<task>Keep this</task>"}}),
                   tool_call("call_2", "meta_write_to_file",
                             Json{{"path", "notes.txt"},
                                  {"replace", "small notes"},
                                  {"description", "notes"}})}),
            answer("one done"),
            calls({tool_call("call_3", "todo_write",
                             Json{{"action", "add_task"}, {"content", "<task>More</task>"}}),
                   tool_call("call_4", "meta_write_to_file",
                             Json{{"path", "big.txt"},
                                  {"search", "MARKER"},
                                  {"replace", "CHANGED"},
                                  {"description", "a change"}})}),
            answer("two done"), answer(big_answer), answer("four done")})}};
}

// Saves that do not fit leave the conversation, the todo list and a written file as they were,
// whole and readable, and the server goes on serving.
void saves_that_do_not_fit(const Project& project, tavik_testing::FakeChatService& service,
                           const OutOfRoom& room) {
  const std::string big_answer(400 * 1024, 'z');
  ServerProcess server(room.server, project.work.path(),
                       test::isolated_environment(project.home.path()));
  const int port = server.port();
  ASSERT_NE(port, 0);
  const std::string todo_file = ".vornagent/todos/current_session.json";
  std::string todo_before;
  std::string big_before;
  std::string conversation_before;
  std::vector<Json> second_turn;
  std::vector<Json> after_third;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    co_await post(port, "one");
    co_await records_until_answer(*stream, "one done");
    EXPECT_EQ(project.work.read("notes.txt"), "small notes");

    // Files that no longer fit, put there from outside; any change to them must be saved
    // whole, which cannot be done.
    Json todo = core::json::parse(project.work.read(todo_file));
    todo["todos"][0]["notes"] = std::string(kTooLarge, 'n');
    todo_before = todo.dump(2);
    project.work.write(todo_file, todo_before);
    big_before = std::string(kTooLarge / 2, 'b') + "MARKER" + std::string(kTooLarge / 2, 'b');
    project.work.write("big.txt", big_before);
    room.after_first_turn();

    co_await post(port, "two");
    second_turn = co_await records_until_answer(*stream, "two done");
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::string> saved = project.conversations();
      return saved.size() == 1 && saved[0].find("two done") != std::string::npos;
    }));
    conversation_before = project.conversations().at(0);

    // The answer is streamed, but the conversation that holds it cannot be saved.
    co_await post(port, "three");
    co_await records_until_answer(*stream, big_answer);
    co_await post(port, "four");
    after_third = co_await records_until_answer(*stream, "four done");
    stream->close();
  });
  // The failure follows the answer that was not kept.
  std::vector<std::string> events;
  for (const Json& r : after_third) events.push_back(shown(r));
  EXPECT_EQ(events, (std::vector<std::string>{
                        "TavikFailed:OSError(\"@fs.File::write(): " + room.error + "\")",
                        "MessageAdded:four", "RequestCompleted:four done"}));

  // The two tools told the model why they failed.
  std::vector<std::string> failures;
  for (const Json& r : second_turn) {
    if (r["msg"] != "PostToolCall") continue;
    EXPECT_TRUE(r.contains("error")) << r.dump();
    failures.push_back(r["text"].get<std::string>());
  }
  EXPECT_EQ(failures,
            (std::vector<std::string>{
                "Failed to save new task: OSError(\"@fs.File::write(): " + room.error + "\")",
                "Error writing to file: OSError(\"@fs.File::write(): " + room.error + "\")"}));
  // Both files as they were, and no temporary left beside them.
  EXPECT_EQ(project.work.read(todo_file), todo_before);
  EXPECT_NO_THROW(core::json::parse(project.work.read(todo_file)));
  EXPECT_EQ(project.entries(".vornagent/todos"), std::vector<std::string>{"current_session.json"});
  EXPECT_EQ(project.work.read("big.txt"), big_before);
  for (const std::string& name : project.entries(".")) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }

  // The conversation: what the second turn saved, then the fourth turn, which carried the
  // third's message again; the third's answer is nowhere.
  const Json now = test::conversation_after(project, conversation_before, "four done", 3);
  const std::vector<std::string> last = texts(now["messages"]);
  EXPECT_EQ(std::vector<std::string>(last.end() - 4, last.end()),
            (std::vector<std::string>{"two done", "three", "four", "four done"}));
  const std::vector<std::string> sent = texts(service.requests().back()["json"]["messages"]);
  EXPECT_EQ(std::vector<std::string>(sent.end() - 2, sent.end()),
            (std::vector<std::string>{"three", "four"}));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

TEST(ServerFaults, ASaveOverTheFileSizeCapLeavesTheOldFilesWholeAndTheServerServing) {
  tavik_testing::FakeChatService service(out_of_room_script());
  Project project;
  project.catalogue(service.base_url());
  saves_that_do_not_fit(project, service, capped_file_size());
}

// A directory that takes no new file for one scope, the way a read-only one does: immutable
// where this process may make it so (the superuser, whom permissions do not stop), else
// without write permission. `made` is false where neither can be had.
class NoNewFiles {
 public:
  explicit NoNewFiles(std::string dir) : dir_(std::move(dir)) {
    if (::geteuid() == 0) {
      immutable_ = set_immutable(true);
      made_ = immutable_;
    } else {
      made_ = ::chmod(dir_.c_str(), 0555) == 0;
    }
  }
  ~NoNewFiles() {
    if (immutable_) {
      set_immutable(false);
    } else if (made_) {
      ::chmod(dir_.c_str(), 0755);
    }
  }
  NoNewFiles(const NoNewFiles&) = delete;
  NoNewFiles& operator=(const NoNewFiles&) = delete;
  bool made() const { return made_; }

 private:
  bool set_immutable(bool on) const {
    const int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  std::string dir_;
  bool immutable_ = false;
  bool made_ = false;
};

// Where the conversation cannot be replaced through a temporary (its directory takes no new
// file), it is not written in place either: a write in place cut short by the file-size cap
// would leave a conversation that is no JSON at all. The save fails, the failure is streamed,
// and the file keeps the last turn that was saved, whole.
TEST(ServerFaults, AConversationThatCannotBeReplacedIsNeverCutInPlace) {
  tavik_testing::FakeChatService service(
      Json{{"replies", Json::array({answer("first answer"), answer("second answer")})}});
  Project project;
  project.catalogue(service.base_url());
  ServerProcess server(capped_file_size().server, project.work.path(),
                       test::isolated_environment(project.home.path()));
  const int port = server.port();
  ASSERT_NE(port, 0);
  std::string before;
  Json failed;
  bool restricted = false;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    co_await post(port, "one");
    co_await records_until_answer(*stream, "first answer");
    EXPECT_TRUE(eventually([&] { return project.conversations().size() == 1; }));
    before = project.conversations().at(0);

    NoNewFiles no_new_files(project.work.path(".vornagent/conversations"));
    restricted = no_new_files.made();
    if (!restricted) co_return;
    // More than the cap lets a file hold.
    co_await post(port, std::string(kTooLarge, 'x'));
    co_await records_until_answer(*stream, "second answer");
    failed = co_await test::read_record(*stream);
    stream->close();
  });
  if (!restricted) GTEST_SKIP() << "no directory here can be kept from taking new files";
  EXPECT_EQ(failed["msg"], "TavikFailed");
  const std::string message = failed["error"]["message"].get<std::string>();
  EXPECT_TRUE(message.starts_with("OSError(\"@fs.open(): ")) << message;
  EXPECT_EQ(project.conversations(), std::vector<std::string>{before});
  EXPECT_NO_THROW(core::json::parse(project.conversations().at(0)));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

// A tmpfs mounted over a directory for one scope; `mounted` is false where this process may not
// mount. Where it can, the test process takes a mount namespace of its own first (the server
// it starts later shares it), so that a test that crashes leaves no mount behind.
class SmallDisk {
 public:
  explicit SmallDisk(std::string dir) : dir_(std::move(dir)) {
    if (::unshare(CLONE_NEWNS) == 0) {
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m") == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

  // Fills the disk with one file until `left` bytes are free.
  void fill_until(std::size_t left) const {
    struct statvfs fs {};
    ASSERT_EQ(::statvfs(dir_.c_str(), &fs), 0);
    const std::size_t free = fs.f_bavail * fs.f_frsize;
    ASSERT_GT(free, left);
    std::ofstream(dir_ + "/filler") << std::string(free - left, 'f');
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

TEST(ServerFaults, ASaveOnAFullDiskLeavesTheOldFilesWholeAndTheServerServing) {
  tavik_testing::FakeChatService service(out_of_room_script());
  Project project;
  project.catalogue(service.base_url());
  SmallDisk disk(project.work.path());
  if (!disk.mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
  saves_that_do_not_fit(
      project, service,
      OutOfRoom{test::Program{{test::server_binary(), "-m", "fake"}},
                [&] { disk.fill_until(kLeftOnDisk); }, "No space left on device"});
}

}  // namespace
}  // namespace tavik::cmd::server
