// The real daemon and the real server, with the fake model service and the toolchain
// stand-ins: creating tasks, talking to them through the relays, and what happens when a task
// server or the daemon dies.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmd/daemon/test_end_to_end.h"
#include "core/json/json.h"
#include "core/json/parse.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::daemon {
namespace {

using core::json::Json;
using test::Answer;
using test::EndToEnd;
using test::Headers;
using test::kJsonOnly;

// The exact head of a relayed event stream. It includes the closing blank line, so a comparison
// with it also fails when a further header is sent.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";

// The first port from 9000 on that nothing holds now: the one the first task gets.
int first_free_task_port() {
  // Binding to p and getting p back shows that the port was free at that moment. Call this before
  // the task is created, since afterwards the task's server holds the port. The result is 0 when
  // all of 9000 to 9999 are taken.
  for (int p = 9000; p < 10000; ++p) {
    if (test::bind_loopback(p) == p) return p;
  }
  return 0;
}

// An event stream through the daemon, read with a blocking socket.
class Events {
 public:
  // Sends the request at once and leaves the answer unread; the head and the events are collected
  // by the later calls of `wait_for` and `ends`, which append to the same `raw_`.
  Events(int port, const std::string& id) : fd_(test::blocking_connect(port)) {
    test::write_all(fd_, "GET /v1/task/" + id + "/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                             std::to_string(port) + "\r\nAccept: text/event-stream\r\n\r\n");
  }
  ~Events() { close(); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // The reset makes a second call do nothing, such as the destructor's after an explicit close;
    // closing the old number again could hit a descriptor opened since.
    fd_ = -1;
  }

  // Reads until the stream's text holds `text`; false when the stream ended first.
  bool wait_for(const std::string& text) {
    // Looks before it reads, so text that came with an earlier call is found without blocking. The
    // whole body is de-chunked anew each time, which also finds text that was split over two
    // chunks or two reads.
    while (events().find(text) == std::string::npos) {
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      raw_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Whether the daemon ended the stream (within the socket's guard time).
  bool ends() {
    // Only an orderly end (0) counts. An error, which includes the socket's timeout, gives false.
    // Data that still arrives on the way is kept for `events` and `records`.
    while (true) {
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n == 0) return true;
      if (n < 0) return false;
      raw_.append(buf, static_cast<std::size_t>(n));
    }
  }
  const std::string& raw() const { return raw_; }
  // The de-chunked body so far.
  std::string events() const {
    // Until the blank line after the head has arrived there is no body to de-chunk. The 4 skips
    // the "\r\n\r\n" itself.
    const std::size_t head = raw_.find("\r\n\r\n");
    if (head == std::string::npos) return "";
    return test::dechunk(std::string_view(raw_).substr(head + 4));
  }
  // The records of the "tavik" events so far.
  std::vector<Json> records() const {
    std::vector<Json> out;
    const std::string text = events();
    std::size_t at = 0;
    while ((at = text.find("event: tavik\ndata: ", at)) != std::string::npos) {
      // 19 is the length of the searched text: 12 for "event: tavik", 1 for the line break and 6
      // for "data: ". The JSON starts right behind it.
      const std::size_t start = at + 19;
      const std::size_t end = text.find("\n\n", start);
      // A record whose closing blank line has not arrived is left for a later call, as parsing its
      // first half would throw.
      if (end == std::string::npos) break;
      out.push_back(core::json::parse(text.substr(start, end - start)));
      at = end;
    }
    return out;
  }

 private:
  int fd_;
  std::string raw_;
};

// Follows one task through the daemon: creation, a refused duplicate, the list, the event stream,
// a message and the answer to it. The fake model first reads main.trw with a tool and then
// answers, so the printed text has to pass through the real server.
TEST(DaemonEndToEnd, ATaskIsCreatedListedAndTalkedToThroughTheRelays) {
  // Taken before the creation, while the port is still free; the creation's answer is compared
  // with it below.
  const int task_port = first_free_task_port();
  EndToEnd e2e(test::read_then_answer("main.trw", "It prints hello from main."));
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  e2e.tree.write("proj/main.trw", "fn main() {\n  print(\"hello from main\")\n}\n");

  Answer models = test::http(e2e.port, test::get("/v1/models"));
  EXPECT_EQ(models.body, R"({"models":[{"name":"fake-model"}]})");

  Answer created = e2e.create("e2e", proj);
  ASSERT_EQ(created.code, 201) << created.raw;
  EXPECT_TRUE(created.raw.starts_with("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"))
      << created.raw;
  const Json task = core::json::parse(created.body)["task"];
  const std::string id = task["id"];
  // Compared as text, so the order of the fields is checked as well as their values.
  EXPECT_EQ(created.body, R"({"task":{"name":"e2e","id":")" + id + R"(","cwd":")" + proj +
                              R"(","port":)" + std::to_string(task_port) + "}}");
  EXPECT_TRUE(e2e.printed("[INFO] Spawned task process with PID 0"));

  // One task per directory; bad bodies are refused.
  Answer again = e2e.create("other", proj + "/");
  // The trailing slash does not make another directory of it. The 409 carries the body of the
  // first creation, so the caller learns which task holds the directory.
  EXPECT_EQ(again.code, 409);
  EXPECT_EQ(again.body, created.body);
  Answer missing = test::http(e2e.port, test::post_json("/v1/task", "{}"));
  EXPECT_EQ(missing.code, 400);
  EXPECT_EQ(missing.body, "Missing required fields in request body");
  Answer listed = test::http(e2e.port, test::get("/v1/tasks"));
  EXPECT_EQ(listed.body, R"({"tasks":[)" + task.dump() + "]}");

  // Opened at once, before the server is likely to listen: the relay waits for it.
  Events events(e2e.port, id);
  // Waiting for a first event shows that the relay has reached the task's server before the
  // message is posted, so the message's own events arrive on an open stream.
  ASSERT_TRUE(events.wait_for("\"msg\":\"MessageAdded\"")) << events.raw();
  EXPECT_TRUE(events.raw().starts_with(kStreamHead)) << events.raw();

  test::RawRequest message =
      test::post_json("/v1/task/" + id + "/message",
                      R"({"message":{"role":"user","content":"What does main print?"}})");
  // The daemon's own origin, as a browser on its page would send it: it must pass the check that
  // refuses other origins.
  message.headers.emplace_back("Origin", "http://127.0.0.1:" + std::to_string(e2e.port));
  Answer sent = test::http(e2e.port, message);
  EXPECT_EQ(sent.code, 200);
  EXPECT_EQ(sent.headers, kJsonOnly);
  EXPECT_EQ(sent.body, "{}");

  ASSERT_TRUE(events.wait_for("It prints hello from main.")) << events.events();
  // Reduces the stream to the three steps that matter. Other records are passed over, and the
  // defaults given to value() let records without these fields through. The exact comparison below
  // also fails when a step is missing or comes twice.
  std::vector<std::string> order;
  for (const Json& record : events.records()) {
    const std::string msg = record.value("msg", "");
    const Json message = record.value("message", Json::object());
    if (msg == "MessageAdded" && message.value("role", "") == "user") order.push_back("user");
    if (msg == "PostToolCall" &&
        record.value("text", "").find("hello from main") != std::string::npos) {
      order.push_back("tool");
    }
    if (msg == "RequestCompleted" &&
        message.value("content", Json()) == "It prints hello from main.") {
      order.push_back("answer");
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"user", "tool", "answer"})) << events.events();

  // A message the server refuses reaches the browser as the server answered it.
  Answer refused = test::http(e2e.port, test::post_json("/v1/task/" + id + "/message", "{}"));
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.headers, kJsonOnly);
  EXPECT_NE(refused.body.find("Missing 'message' field in request body"), std::string::npos)
      << refused.body;
  EXPECT_TRUE(e2e.printed("[INFO] Forwarding message to task " + id + "..."));
  EXPECT_TRUE(e2e.printed("[DEBUG] Received response: 200 OK"));
}

// Each request breaks one rule and is otherwise acceptable, so the code in its row can be put down
// to that rule. All refusals share the JSON error form.
TEST(DaemonEndToEnd, TheDaemonsRefusals) {
  EndToEnd e2e(Json{{"replies", Json::array()}});
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  const std::string creation = Json{{"name", "t"}, {"model", test::kModel}, {"cwd", proj}}.dump();
  test::RawRequest foreign_host = test::get("/v1/tasks");
  // The port is the right one; the host name alone must be enough for the refusal.
  foreign_host.host = "attacker.example:" + std::to_string(e2e.port);
  test::RawRequest foreign_origin = test::post_json("/v1/task", creation);
  foreign_origin.headers.emplace_back("Origin", "http://attacker.example");
  test::RawRequest form = test::post_json("/v1/task", creation);
  // Replaces the headers that post_json had set: the body is still a valid creation, only its
  // declared type is not JSON.
  form.headers = {{"Content-Type", "text/plain"}};
  test::RawRequest huge = test::post_json("/v1/task", "");
  // No body is sent, only a Content-Length one byte above the limit. The 413 must therefore come
  // from the declared length; a daemon that waited for the bytes first would not answer.
  huge.body.reset();
  huge.headers.emplace_back("Content-Length",
                            std::to_string(internal::exposure::kMaxRequestBodyBytes + 1));
  struct Case {
    int line;
    test::RawRequest request;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {__LINE__, foreign_host, 403, "Forbidden"},
      {__LINE__, foreign_origin, 403, "Forbidden"},
      {__LINE__, form, 415, "UnsupportedMediaType"},
      {__LINE__, huge, 413, "PayloadTooLarge"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Answer a = test::http(e2e.port, c.request);
    EXPECT_EQ(a.code, c.code);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.headers, kJsonOnly);
    EXPECT_TRUE(a.body.starts_with(R"({"error":{"code":-1,"message":")")) << a.body;
  }
  // Nothing of it started a task.
  EXPECT_EQ(test::http(e2e.port, test::get("/v1/tasks")).body, R"({"tasks":[]})");
}

// Kills the task's server from outside and follows the consequences: the relay ends, the exit is
// printed, the task leaves the list, and its directory is free again.
TEST(DaemonEndToEnd, AKilledTaskServerEndsItsRelayAndItsTask) {
  EndToEnd e2e(Json{{"replies", Json::array()}});
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  Answer created = e2e.create("t", proj);
  ASSERT_EQ(created.code, 201) << created.raw;
  const std::string id = core::json::parse(created.body)["task"]["id"];
  Events events(e2e.port, id);
  ASSERT_TRUE(events.wait_for("\"msg\":\"MessageAdded\"")) << events.raw();
  // The task server is the daemon's only child here. The size is asserted before servers[0] is
  // used as the pid to kill.
  const std::vector<int> servers = test::children_of(e2e.daemon->pid());
  ASSERT_EQ(servers.size(), 1u);
  ::kill(servers[0], SIGKILL);
  EXPECT_TRUE(events.ends());
  // 137 is 128 + 9, the status of a process ended by SIGKILL.
  EXPECT_TRUE(
      test::poll_until([&]() { return e2e.printed("[ERROR] task process exited with code 137"); }));
  // Polled separately from the printed line, because `watch_exit` prints first and unregisters the
  // task afterwards.
  EXPECT_TRUE(test::poll_until(
      [&]() { return test::http(e2e.port, test::get("/v1/tasks")).body == R"({"tasks":[]})"; }));
  Answer gone = test::http(e2e.port, test::get("/v1/task/" + id + "/events"));
  EXPECT_EQ(gone.code, 404);
  EXPECT_EQ(gone.reason, "Not Found");
  // The daemon lives on and serves: the directory takes a new task.
  EXPECT_FALSE(e2e.daemon->wait(0).has_value());
  EXPECT_EQ(test::http(e2e.port, test::get("/v1/models")).code, 200);
  // The same directory would be answered 409 if the old task were still registered. The new task
  // gets an id of its own.
  Answer again = e2e.create("t2", proj);
  EXPECT_EQ(again.code, 201) << again.raw;
  EXPECT_NE(core::json::parse(again.body)["task"]["id"], id);
}

TEST(DaemonEndToEnd, AServerThatCannotStartIs500AndTheDaemonGoesOn) {
  tavik_testing::TempTree bin("daemon-e2e-bin");
  // There, but no program.
  const std::string not_a_program = bin.write("server", "not a program");
  // The second argument puts this file in the place of the task server's program, so the daemon's
  // attempt to start it fails.
  EndToEnd e2e(Json{{"replies", Json::array()}}, not_a_program);
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  Answer failed = e2e.create("t", proj);
  EXPECT_EQ(failed.code, 500);
  EXPECT_EQ(failed.reason, "InternalServerError");
  EXPECT_EQ(failed.headers, kJsonOnly);
  EXPECT_TRUE(failed.body.starts_with(R"({"error":{"code":-1,"message":"OSError()")) << failed.body;
  // A failed start leaves nothing registered, which is why the second creation below gets 500
  // again and not 409.
  EXPECT_EQ(test::http(e2e.port, test::get("/v1/tasks")).body, R"({"tasks":[]})");
  // The daemon still serves, and tries again.
  EXPECT_EQ(e2e.create("t", proj).code, 500);
  EXPECT_FALSE(e2e.daemon->wait(0).has_value());
}

// Two refusals at different stages: an unknown model is refused with 400, while /proc is found
// unusable only by the started server, whose exit code and output then become the text of a 500.
TEST(DaemonEndToEnd, ATaskThatCannotRunIsRefusedWithTheReasonAndNotRegistered) {
  EndToEnd e2e(Json{{"replies", Json::array()}});
  ASSERT_TRUE(e2e.listening);
  const std::string proj = e2e.tree.mkdir("proj");
  Answer unknown = test::http(
      e2e.port,
      test::post_json("/v1/task",
                      Json{{"name", "t"}, {"model", "no-such-model"}, {"cwd", proj}}.dump()));
  EXPECT_EQ(unknown.code, 400);
  EXPECT_EQ(unknown.reason, "Bad Request");
  EXPECT_EQ(
      unknown.body,
      R"({"error":{"code":-1,"message":"tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured"}})");
  // The server cannot keep its state under /proc: it says so and ends.
  Answer proc = e2e.create("t", "/proc");
  EXPECT_EQ(proc.code, 500);
  EXPECT_EQ(proc.reason, "InternalServerError");
  // Parsed and not searched raw, so the line break after "printing:" is a real one here.
  const std::string message = core::json::parse(proc.body)["error"]["message"];
  EXPECT_TRUE(message.starts_with("Task server exited with code 1 after printing:\n")) << message;
  // The backslashes before the inner quotes are part of the text even after the JSON is decoded:
  // the server prints its error as a quoted string with the path's quotes escaped.
  EXPECT_NE(message.find("OSError(\"@fs.mkdir(): \\\"/proc/.vornagent\\\""), std::string::npos)
      << message;
  EXPECT_EQ(test::http(e2e.port, test::get("/v1/tasks")).body, R"({"tasks":[]})");
  // The daemon goes on, and the directory it refused takes a task.
  EXPECT_EQ(e2e.create("t", proj).code, 201);
  EXPECT_FALSE(e2e.daemon->wait(0).has_value());
}

// The exit status of a process that is no child of ours yet (an orphan on its way to us).
std::optional<int> reap(pid_t pid, std::int64_t limit_ms = 10'000) {
  // Stays empty when the process could not be collected within the limit.
  std::optional<int> status;
  test::poll_until(
      [&]() {
        int raw = 0;
        // Other results mean "try again": 0 while the process still runs, -1 as long as it has not
        // become a child of this process.
        if (::waitpid(pid, &raw, WNOHANG) != pid) return false;
        // The same form as the daemon's statuses: exit(1) gives 1, an end by SIGTERM (15) gives
        // 143.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return true;
      },
      limit_ms);
  return status;
}

TEST(DaemonEndToEnd, TheTaskServersEndWithAKilledDaemon) {
  // Orphans come to this process, so that their end can be waited for here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    // The inner scope destroys the daemon and its tree before the subreaper setting is switched
    // off again.
    EndToEnd e2e(Json{{"replies", Json::array()}});
    ASSERT_TRUE(e2e.listening);
    std::vector<int> task_ports;
    for (const char* dir : {"a", "b"}) {
      Answer created = e2e.create(dir, e2e.tree.mkdir(dir));
      ASSERT_EQ(created.code, 201) << created.raw;
      task_ports.push_back(core::json::parse(created.body)["task"]["port"]);
    }
    // Both servers must be seen accepting, or the refusals at the end would prove nothing.
    for (int p : task_ports) EXPECT_TRUE(test::poll_until([&]() { return test::accepts(p); }));
    // Read while the daemon lives: once it is dead, its children have another parent and cannot be
    // found through its pid.
    const std::vector<int> servers = test::children_of(e2e.daemon->pid());
    ASSERT_EQ(servers.size(), 2u);
    e2e.daemon->signal(SIGKILL);
    EXPECT_EQ(e2e.daemon->wait(10'000), 128 + SIGKILL);
    // SIGKILL cannot be caught, so the daemon has no chance to stop its servers itself. The
    // expected 143 (128 + 15) shows that each server still ended by a SIGTERM.
    for (int server : servers) EXPECT_EQ(reap(server), 128 + SIGTERM);
    for (int p : task_ports) EXPECT_FALSE(test::accepts(p));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tavik::cmd::daemon
