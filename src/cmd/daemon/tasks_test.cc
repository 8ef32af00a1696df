// Task creation, the exit watcher and the relays, against an in-process daemon whose task
// servers are stand-in processes.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "async/task_group.h"
#include "cmd/daemon/handler.h"
#include "cmd/daemon/test_daemon.h"
#include "cmd/daemon/test_support.h"
#include "core/json/parse.h"
#include "core/json/write.h"

namespace tavik::cmd::daemon {
namespace {

using async::Async;
using core::json::Json;
using test::Answer;
using test::eventually;
using test::exchange;
using test::get;
using test::Headers;
using test::InProcessDaemon;
using test::kJsonOnly;
using test::post_json;
using test::RawRequest;

// The tests lean on key order: the body text starts with name, then model, then cwd, and the
// printed request body is compared in that order. Reordering these assignments breaks those
// comparisons.
std::string creation(const std::string& name, const std::string& model, const std::string& cwd) {
  Json body = Json::object();
  body["name"] = name;
  body["model"] = model;
  body["cwd"] = cwd;
  return core::json::write(body);
}

// The strings are taken by reference and used inside a coroutine, so they must outlive the wait.
// Callers here await the call in the same expression, which keeps their temporaries alive until
// the answer is in.
Async<Answer> create(int port, const std::string& name, const std::string& model,
                     const std::string& cwd) {
  co_return co_await exchange(port, post_json("/v1/task", creation(name, model, cwd)));
}

// Error bodies are compared as whole text, so code has to be set before message. For example, the
// message "x" gives {"error":{"code":-1,"message":"x"}}.
std::string error_json(const std::string& message) {
  Json body = Json::object();
  body["error"] = Json::object();
  body["error"]["code"] = -1;
  body["error"]["message"] = message;
  return core::json::write(body);
}

// Suits the answers that carry a task, which are 201 and also 409, since a conflict repeats the
// body of the task already there. The result is returned by value because the parsed document is a
// temporary.
Json task_of(const Answer& a) {
  return core::json::parse(a.body)["task"];
}

// An event stream opened through the daemon on a connection of its own.
struct Stream {
  // Closing this connection is how a test plays the browser going away.
  async::socket::TcpPtr conn;
  // Holds the raw bytes read so far, from the status line on, with the chunk framing still in
  // them. A text searched for must therefore lie within one chunk.
  std::string seen;

  // Sends the request and returns without waiting for an answer. The response head is first read
  // by a later call of saw, so an open stream does not yet mean that the relay reached its server.
  static Async<Stream> open(int port, const std::string& id) {
    Stream s;
    s.conn = co_await test::connect_to(port);
    co_await s.conn->write("GET /v1/task/" + id + "/events HTTP/1.1\r\nHost: localhost:" +
                           std::to_string(port) + "\r\nAccept: text/event-stream\r\n\r\n");
    co_return s;
  }
  // Reading may stop without the text having come, so the result is decided by searching what was
  // gathered. Text that an earlier call already read counts as well.
  Async<bool> saw(const std::string& text, std::int64_t guard_ms = 20'000) {
    co_await test::read_until_seen(*conn, seen, text, guard_ms);
    co_return seen.find(text) != std::string::npos;
  }
};

TEST(Tasks, CreationAnswers201WithoutAnyHeader) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon& daemon) -> Async<void> {
    Answer a = co_await create(port, "first", "stand-in", proj);
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(a.reason, "Created");
    // Chunked framing is the whole header list: a created task carries no Content-Type, unlike the
    // answers checked against kJsonOnly.
    EXPECT_EQ(a.headers, (Headers{{"Transfer-Encoding", "chunked"}}));
    EXPECT_TRUE(a.raw.starts_with("HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n"));
    Json task = task_of(a);
    const std::string id = task["id"];
    const int task_port = task["port"];
    // The pattern asks for a version 4 UUID in lower case: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab]"
                                                "[0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_GE(task_port, kFirstTaskPort);
    // Written out by hand rather than through the JSON writer, so that key order and spacing are
    // checked too. The model is not part of the answer.
    EXPECT_EQ(a.body, R"({"task":{"name":"first","id":")" + id + R"(","cwd":")" + proj +
                          R"(","port":)" + std::to_string(task_port) + "}}");
    Answer list = co_await exchange(port, get("/v1/tasks"));
    // An entry of the list is the same JSON object that the creation answered with, key for key.
    EXPECT_EQ(list.body, R"({"tasks":[)" + core::json::write(task) + "]}");
    EXPECT_EQ(daemon.tasks_by_id().size(), 1u);
    EXPECT_TRUE(d.printed("[INFO] Finding available port starting from 9000..."));
    EXPECT_TRUE(d.printed("[INFO] Spawning task 'first' at '" + proj + "' on port " +
                          std::to_string(task_port) + "..."));
    EXPECT_TRUE(d.printed("[DEBUG] Exec path: " + test::kStandIn + ", Model: stand-in"));
    // The printed PID counts the daemon's spawns from 0 and is not the system's process id. A
    // second spawn would print 1.
    EXPECT_TRUE(d.printed("[INFO] Spawned task process with PID 0"));
    EXPECT_TRUE(d.printed(R"([DEBUG] Request body JSON: {
  "name": "first",
  "model": "stand-in",
  "cwd": ")" + proj + R"("
})"));
    // The server runs in the directory, on the port it was given.
    Answer sent = co_await exchange(port, post_json("/v1/task/" + id + "/message", "{}"));
    EXPECT_EQ(sent.code, 200);
    std::vector<Json> seen = d.stand_in_requests("proj");
    EXPECT_EQ(seen.size(), 1u);
    // EXPECT lets the test run on after a failure, so the vector is checked before it is indexed.
    // The ASSERT macros can't serve here, because they use a plain return, which a coroutine does
    // not allow.
    if (!seen.empty()) EXPECT_EQ(seen[0]["port"], task_port);
  });
}

TEST(Tasks, OneTaskPerDirectoryWhateverItsSpelling) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.tree.symlink(proj, "link");
  d.run([&](int port, Daemon& daemon) -> Async<void> {
    Answer first = co_await create(port, "first", "stand-in", proj);
    EXPECT_EQ(first.code, 201);
    // Five ways to write one directory: plain, with a trailing slash, with a trailing dot, through
    // a symbolic link, and through a parent step. A comparison of the texts alone would miss four
    // of them.
    for (const std::string& spelling :
         {proj, proj + "/", proj + "/.", d.tree.path("link"), d.tree.path("proj/../proj")}) {
      SCOPED_TRACE(spelling);
      // Name and model differ from the first request, yet the answer must repeat the first task
      // unchanged.
      Answer again = co_await create(port, "other", "second", spelling);
      EXPECT_EQ(again.code, 409);
      EXPECT_EQ(again.reason, "Conflict");
      EXPECT_EQ(again.headers, kJsonOnly);
      EXPECT_EQ(again.body, first.body);
    }
    EXPECT_EQ(daemon.tasks_by_id().size(), 1u);
  });
  EXPECT_TRUE(d.printed("[INFO] Spawned task process with PID 0"));
  // Without a line for PID 1, none of the five repeats got as far as starting a server and then
  // dropping it.
  EXPECT_FALSE(d.printed("[INFO] Spawned task process with PID 1"));
}

TEST(Tasks, OverlappingCreationsGetOneTaskPerDirectoryAndOnePortPerTask) {
  InProcessDaemon d;
  const std::string a = d.tree.mkdir("a");
  const std::string b = d.tree.mkdir("b");
  d.run([&](int port, Daemon&) -> Async<void> {
    // Sized before the children start, so each writes to its own slot and the vector never grows
    // while they hold references into it.
    std::vector<Answer> answers(4);
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      const std::string dirs[] = {a, a + "/", b, b};
      for (int i = 0; i < 4; ++i) {
        // The index and the directory are copied into the closure, because the loop variable and
        // the array may be gone while a child still runs. The answers can be held by reference
        // since they live outside the group.
        g.spawn_bg([&, i, dir = dirs[i]]() -> Async<void> {
          answers[i] = co_await create(port, "t" + std::to_string(i), "stand-in", dir);
        });
      }
      co_return;
    });
    for (int pair = 0; pair < 2; ++pair) {
      SCOPED_TRACE(pair);
      const Answer& x = answers[2 * pair];
      const Answer& y = answers[2 * pair + 1];
      // Either request of a pair may win, so the codes are checked by their sum, 610. Two
      // creations would give 402 and two conflicts 818.
      EXPECT_EQ(x.code + y.code, 201 + 409);
      // The loser answers with the winner's finished task, id and port included, so it can't
      // answer before that task is known.
      EXPECT_EQ(task_of(x), task_of(y));
    }
    // The two directories are being set up at the same time, so a port has to count as taken
    // before its server listens on it.
    EXPECT_NE(task_of(answers[0])["port"], task_of(answers[2])["port"]);
    Json list = core::json::parse((co_await exchange(port, get("/v1/tasks"))).body);
    EXPECT_EQ(list["tasks"].size(), 2u);
  });
}

TEST(Tasks, BodiesThatAreNoCreationAre400) {
  struct Case {
    // Keeps the row's source line, so that a failure inside the shared loop names the row it came
    // from.
    int line;
    std::string body;
    // Two spellings occur: "Bad Request" when the body can't be read as a creation, and
    // "BadRequest" when it can but its directory is refused.
    std::string reason;
    // A text ending in a colon and a space is only the start of the expected body, with the
    // parser's own words to follow. The empty cwd row is still compared whole, because its message
    // is wrapped in JSON and ends in a brace.
    std::string answer;
  };
  // The row of 1025 brackets is balanced, so it is refused for its depth and not its syntax. In
  // the UTF-8 row, the message shows the body from the first bad byte to its end, with the quote
  // written as \x22.
  const Case cases[] = {
      {__LINE__, "{}", "Bad Request", "Missing required fields in request body"},
      {__LINE__, "[]", "Bad Request", "Missing required fields in request body"},
      {__LINE__, R"({"name":"a","model":"m","cwd":7})", "Bad Request",
       "Missing required fields in request body"},
      {__LINE__, R"({"name":"a","cwd":"/"})", "Bad Request",
       "Missing required fields in request body"},
      {__LINE__, "", "Bad Request", "Invalid JSON in request body: "},
      {__LINE__, "{\"a\":", "Bad Request", "Invalid JSON in request body: "},
      {__LINE__, std::string(1025, '[') + std::string(1025, ']'), "Bad Request",
       "Invalid JSON in request body: "},
      // A byte-order mark is refused as the server refuses it.
      {__LINE__, "\xef\xbb\xbf{}", "Bad Request",
       "Invalid JSON in request body: Invalid character '\xef\xbb\xbf' at line 1, column 1"},
      {__LINE__, "{\"name\":\"\xff\xfe\"}", "Bad Request",
       R"(Invalid UTF-8 in request body: b"\xff\xfe\x22}")"},
      {__LINE__, R"({"name":"a","model":"m","cwd":"relative/dir"})", "BadRequest",
       error_json("Invalid cwd: relative/dir")},
      {__LINE__, R"({"name":"a","model":"m","cwd":""})", "BadRequest", error_json("Invalid cwd: ")},
      {__LINE__, R"({"name":"a","model":"m","cwd":"/no/such/dir"})", "BadRequest",
       error_json("Invalid cwd: /no/such/dir")},
      {__LINE__, R"({"name":"a","model":"m","cwd":"/etc/hostname"})", "BadRequest",
       error_json("Invalid cwd: /etc/hostname")},
      // The system would read the path only up to the NUL, and serve "/tmp".
      {__LINE__, R"({"name":"a","model":"m","cwd":"/tmp\u0000/x"})", "BadRequest",
       error_json(std::string("Invalid cwd: /tmp") + '\0' + "/x")},
  };
  InProcessDaemon d;
  d.run([&](int port, Daemon& daemon) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, post_json("/v1/task", c.body));
      EXPECT_EQ(a.code, 400);
      EXPECT_EQ(a.reason, c.reason);
      EXPECT_EQ(a.headers, kJsonOnly);
      if (c.answer.ends_with(": ")) {
        EXPECT_TRUE(a.body.starts_with(c.answer)) << a.body;
        // Something must follow the prefix, so an answer that lost the parser's explanation fails
        // here.
        EXPECT_GT(a.body.size(), c.answer.size());
      } else {
        EXPECT_EQ(a.body, c.answer);
      }
    }
    EXPECT_EQ(daemon.tasks_by_id().size(), 0u);
  });
  // Each refusal has to come before the daemon announces a spawn, so a bad body costs no process.
  EXPECT_FALSE(d.printed_prefix("[INFO] Spawning task"));
}

TEST(Tasks, PrintedTextsOfTheRequestAreEscaped) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer a = co_await create(port, "x\n[ERROR] forged\x1b[0m", "stand-in", proj);
    EXPECT_EQ(a.code, 201);
    // Escaping applies to the printed line alone. The task keeps its name byte for byte.
    EXPECT_EQ(task_of(a)["name"], "x\n[ERROR] forged\x1b[0m");
    // A raw control character in the body: no JSON, but printed before it is parsed.
    Answer raw = co_await exchange(port, post_json("/v1/task", "{\"name\":\"\n[ERROR] \x1b\"}"));
    EXPECT_EQ(raw.code, 400);
  });
  // Raw control bytes are printed as \x0a and \x1b. The first request's body, checked two lines
  // below, had them as JSON escapes already, and those are printed as they came.
  EXPECT_TRUE(d.printed("[DEBUG] Request body text: {\"name\":\"\\x0a[ERROR] \\x1b\"}"));
  EXPECT_TRUE(d.printed_prefix("[INFO] Spawning task 'x\\x0a[ERROR] forged\\x1b[0m' at '"));
  EXPECT_TRUE(d.printed_prefix("[DEBUG] Request body text: {\"name\":\"x\\n[ERROR] forged\\u001b"));
  // An unescaped newline in a name would let a request put a line into the output that looks like
  // the daemon's own error.
  for (const std::string& line : d.lines) EXPECT_FALSE(line.starts_with("[ERROR]")) << line;
}

TEST(Tasks, PrintedValuesAreCutAfterOneKibibyteWithTheCountOfTheRest) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  const std::string name(100'000, 'n');
  const std::string body = creation(name, "stand-in", proj);
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer a = co_await exchange(port, post_json("/v1/task", body));
    EXPECT_EQ(a.code, 201);
    EXPECT_EQ(task_of(a)["name"], name);
    Answer path = co_await exchange(port, get("/" + std::string(3000, 'p')));
    EXPECT_EQ(path.code, 404);
  });
  // The body holds the name plus its JSON wrapping, so its count is worked out from the real size
  // and not from the name's 100,000 bytes.
  const std::string more = std::to_string(body.size() - kShownBytes) + " more bytes)";
  EXPECT_TRUE(d.printed_prefix("[DEBUG] Request body bytes: b\"{\\x22name\\x22:\\x22nnnn"));
  EXPECT_TRUE(d.printed_prefix("[DEBUG] Request body text: {\"name\":\"nnnn"));
  bool bytes_line = false, text_line = false, json_line = false, spawning = false;
  for (const std::string& line : d.lines) {
    // One shown byte can take four characters once escaped, as \x22 does for a quote. The limit is
    // therefore four times the shown bytes, with 200 left for the label and the count.
    EXPECT_LT(line.size(), 4 * kShownBytes + 200) << line.substr(0, 200);
    bytes_line |=
        line.starts_with("[DEBUG] Request body bytes: ") && line.ends_with("\" ... (" + more);
    text_line |=
        line.starts_with("[DEBUG] Request body text: ") && line.ends_with("n ... (" + more);
    // The count is left open here because the indented JSON is longer than the body that was sent,
    // so the number in "more" does not fit it.
    json_line |= line.starts_with("[DEBUG] Request body JSON: {\n  \"name\": \"nnn") &&
                 line.ends_with(" more bytes)");
    // The name is cut on its own inside the line, leaving 100,000 - 1024 = 98,976 bytes, so the
    // directory after it can still be read in full.
    spawning |= line.starts_with("[INFO] Spawning task 'nnn") &&
                line.find("n ... (" + std::to_string(name.size() - kShownBytes) +
                          " more bytes)' at '" + proj + "' on port ") != std::string::npos;
  }
  EXPECT_TRUE(bytes_line);
  EXPECT_TRUE(text_line);
  EXPECT_TRUE(json_line);
  EXPECT_TRUE(spawning);
  // The path is a slash and 3000 letters, 3001 bytes. With 1024 shown, slash included, 1977
  // remain.
  EXPECT_TRUE(d.printed("[INFO] Received request: Get /" + std::string(kShownBytes - 1, 'p') +
                        " ... (1977 more bytes)"));
}

TEST(Tasks, AServerThatCannotStartIs500AndLeavesNothingBehind) {
  struct Case {
    int line;
    // Where the server is, empty for the stand-in; where the port search begins.
    std::string exec_path;
    // 65536 is one past the highest TCP port, so a search that starts there has no candidate to
    // try.
    std::int32_t first_task_port;
    // Just the start is compared, since the rest of an OSError text comes from the system.
    std::string message_start;
  };
  const Case cases[] = {
      {__LINE__, "no-such-server", kFirstTaskPort, "OSError("},
      // No port at all: the search ends at its first candidate.
      {__LINE__, "", 65536, "InvalidAddr"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InProcessDaemon d;
    const std::string proj = d.tree.mkdir("proj");
    if (!c.exec_path.empty()) d.exec_path = d.tree.path(c.exec_path);
    d.first_task_port = c.first_task_port;
    d.run([&](int port, Daemon& daemon) -> Async<void> {
      // The second attempt shows that the first gave its directory back. A leftover claim would
      // change the answer from the same 500.
      for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        Answer a = co_await create(port, "t", "stand-in", proj);
        EXPECT_EQ(a.code, 500);
        EXPECT_EQ(a.reason, "InternalServerError");
        EXPECT_EQ(a.headers, kJsonOnly);
        Json error = core::json::parse(a.body)["error"];
        EXPECT_EQ(error["code"], -1);
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << a.body;
      }
      EXPECT_EQ((co_await exchange(port, get("/v1/tasks"))).body, R"({"tasks":[]})");
      // A creation claims its directory and port while it is under way. Both claims must be
      // released on failure as well, though no task was ever listed.
      EXPECT_FALSE(daemon.cwd_pending(proj));
      EXPECT_FALSE(daemon.port_taken(c.first_task_port));
    });
  }
}

TEST(Tasks, TheExitWatcherTakesTheTaskOutAndReportsAFailedExit) {
  struct Case {
    int line;
    std::string model;
    // The printed line, empty when none is due.
    std::string error_line;
  };
  const Case cases[] = {
      {__LINE__, "stand-in stop-after=300", ""},
      {__LINE__, "stand-in stop-after=300 exit=3", "[ERROR] task process exited with code 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InProcessDaemon d;
    // A model has to be in the catalogue before it is used, or the creation ends in a 400 and no
    // server starts.
    d.offer(c.model);
    const std::string proj = d.tree.mkdir("proj");
    d.run([&](int port, Daemon& daemon) -> Async<void> {
      Answer a = co_await create(port, "t", c.model, proj);
      EXPECT_EQ(a.code, 201);
      // The exit is noticed in the background, so the test polls for it instead of checking once.
      EXPECT_TRUE(co_await eventually([&]() { return daemon.tasks_by_id().empty(); }));
      // Tasks are indexed by id and by directory. An entry left in the second index would keep
      // answering 409 for a directory with no server.
      EXPECT_EQ(daemon.tasks_by_cwd().size(), 0u);
      const std::string id = task_of(a)["id"];
      Answer gone =
          co_await exchange(port, post_json("/v1/task/" + id + "/message", R"({"message":{}})"));
      EXPECT_EQ(gone.code, 404);
      EXPECT_EQ(gone.reason, "Not Found");
      EXPECT_EQ(gone.body, error_json("Task not found: " + id));
      // The directory is free again.
      Answer again = co_await create(port, "t2", "stand-in", proj);
      EXPECT_EQ(again.code, 201);
      EXPECT_NE(task_of(again)["id"], id);
    });
    if (c.error_line.empty()) {
      // An exit with status 0 takes the task out just the same, but prints no error.
      EXPECT_FALSE(d.printed_prefix("[ERROR]"));
    } else {
      EXPECT_TRUE(d.printed(c.error_line));
    }
  }
}

TEST(Tasks, AModelTheCatalogueDoesNotHoldIs400AndStartsNothing) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon& daemon) -> Async<void> {
    // The second name differs from the known model in one capital letter, so the lookup is case
    // sensitive. An empty model is refused the same way.
    for (const std::string model : {"no-such-model", "Stand-in", ""}) {
      SCOPED_TRACE(model);
      Answer a = co_await create(port, "t", model, proj);
      EXPECT_EQ(a.code, 400);
      EXPECT_EQ(a.reason, "Bad Request");
      EXPECT_EQ(a.headers, kJsonOnly);
      EXPECT_EQ(a.body, error_json("tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured"));
    }
    EXPECT_TRUE(daemon.tasks_by_id().empty());
    EXPECT_FALSE(daemon.cwd_pending(proj));
    // The counter rises with spawned servers, so 0 means that the refusal came before a process
    // was started. The next check puts it before the port search too.
    EXPECT_EQ(daemon.manager().counter(), 0);
    EXPECT_FALSE(d.printed_prefix("[INFO] Finding available port"));
    EXPECT_EQ((co_await create(port, "t", "stand-in", proj)).code, 201);
  });
}

TEST(Tasks, AServerThatEndsBeforeItListensIs500WithItsLastLinesAndLeavesNothing) {
  struct Case {
    int line;
    std::string model;
    int status;
  };
  // Exiting with status 0 is still a failure when the server never listened, as the first row
  // shows. The third row exits after a delay, while the creation is already waiting.
  const Case cases[] = {
      {__LINE__, "stand-in exit=0", 0},
      {__LINE__, "stand-in exit=3", 3},
      {__LINE__, "stand-in listen-after=300 exit=4", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    InProcessDaemon d;
    d.offer(c.model);
    const std::string proj = d.tree.mkdir("proj");
    d.run([&](int port, Daemon& daemon) -> Async<void> {
      Answer a = co_await create(port, "t", c.model, proj);
      EXPECT_EQ(a.code, 500);
      EXPECT_EQ(a.reason, "InternalServerError");
      EXPECT_EQ(a.headers, kJsonOnly);
      const std::string status = std::to_string(c.status);
      // The answer carries the exit status and the server's last output, newline included, so
      // whoever asked learns why it failed without reading the daemon's output.
      EXPECT_EQ(a.body,
                error_json("Task server exited with code " + status +
                           " after printing:\nstand-in exits with status " + status + "\n"));
      EXPECT_TRUE(daemon.tasks_by_id().empty());
      EXPECT_EQ(daemon.tasks_by_cwd().size(), 0u);
      EXPECT_FALSE(daemon.cwd_pending(proj));
      EXPECT_FALSE(daemon.port_taken(kFirstTaskPort));
      EXPECT_EQ((co_await exchange(port, get("/v1/tasks"))).body, R"({"tasks":[]})");
      // The directory is free for a server that runs.
      EXPECT_EQ((co_await create(port, "t", "stand-in", proj)).code, 201);
    });
    // What the server printed went on to the daemon's own output.
    EXPECT_TRUE(d.printed("stand-in exits with status " + std::to_string(c.status)));
  }
}

TEST(Tasks, CreationAnswersOnceTheServerListens) {
  InProcessDaemon d;
  d.offer("stand-in listen-after=500");
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    // The server takes a while to listen, so an answer sent right after the spawn would make the
    // connection below fail.
    Json task = task_of(co_await create(port, "t", "stand-in listen-after=500", proj));
    // Reached at once, without a relay's retries.
    async::socket::TcpPtr conn = co_await test::connect_to(task["port"]);
    conn->close();
  });
}

TEST(Tasks, MessageRelayForwardsTheBodyWithOnlyItsTypeAndAccept) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    Json task = task_of(co_await create(port, "t", "stand-in", proj));
    const std::string id = task["id"];
    const int task_port = task["port"];
    const std::string body = R"({"message":{"role":"user","content":"hi"}})";
    RawRequest r = post_json("/v1/task/" + id + "/message", body);
    // Replaces the headers that post_json set with a mix of two that should pass and four that
    // should not, among them the browser's cookie and credentials.
    r.headers = {{"Content-Type", "application/json; charset=utf-8"},
                 {"Accept", "application/json"},
                 {"Cookie", "session=secret"},
                 {"Authorization", "Bearer secret"},
                 {"Origin", "http://127.0.0.1:" + std::to_string(port)},
                 {"X-Extra", "1"}};
    Answer a = co_await exchange(port, r);
    EXPECT_EQ(a.code, 200);
    EXPECT_EQ(a.reason, "OK");
    EXPECT_EQ(a.headers, kJsonOnly);
    EXPECT_EQ(a.body, R"({"ok":true})");
    std::vector<Json> seen = d.stand_in_requests("proj");
    EXPECT_EQ(seen.size(), 1u);
    if (seen.empty()) co_return;
    EXPECT_EQ(seen[0]["method"], "Post");
    EXPECT_EQ(seen[0]["path"], "/v1/message");
    EXPECT_EQ(seen[0]["body"], body);
    // Headers are recorded as a list of pairs, so their order is checked and an extra one would
    // show. Host names the task's own port, not the daemon's, so it is written anew and not
    // copied.
    EXPECT_EQ(core::json::write(seen[0]["headers"]),
              R"([["content-type","application/json; charset=utf-8"],)"
              R"(["accept","application/json"],["host","127.0.0.1:)" +
                  std::to_string(task_port) + R"("],["transfer-encoding","chunked"]])");
  });
}

TEST(Tasks, ARejectedMessageReachesTheBrowserAsTheServerAnswered) {
  InProcessDaemon d;
  d.offer("stand-in message-status=400");
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    const std::string id =
        task_of(co_await create(port, "t", "stand-in message-status=400", proj))["id"];
    Answer a = co_await exchange(port, post_json("/v1/task/" + id + "/message", "{}"));
    EXPECT_EQ(a.code, 400);
    // The reason is the server's own word, not the standard "Bad Request" for 400, which shows
    // that the status line is passed on and not rebuilt from the code.
    EXPECT_EQ(a.reason, "Rejected");
    EXPECT_EQ(a.headers, kJsonOnly);
    EXPECT_EQ(a.body, R"({"error":"rejected"})");
  });
  EXPECT_FALSE(d.printed_prefix("[DEBUG] Received response"));
}

TEST(Tasks, TaskIdsAreParsedThenLookedUp) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    const std::string id = task_of(co_await create(port, "t", "stand-in", proj))["id"];
    struct Case {
      int line;
      std::string id;
      int code;
      std::string reason;
      std::string message;
    };
    std::string no_dashes = id;
    std::erase(no_dashes, '-');
    // The dashes are required even though the 32 digits alone would name the same id. Encoded
    // braces are echoed undecoded. The last row is well formed, so it passes the parser and fails
    // only in the lookup, hence 404.
    const Case cases[] = {
        {__LINE__, "x", 400, "Bad Request", "Invalid UUID: x"},
        {__LINE__, no_dashes, 400, "Bad Request", "Invalid UUID: " + no_dashes},
        {__LINE__, "%7B" + id + "%7D", 400, "Bad Request", "Invalid UUID: %7B" + id + "%7D"},
        {__LINE__, "", 400, "Bad Request", "Invalid UUID: "},
        {__LINE__, "00000000-0000-4000-8000-000000000000", 404, "Not Found",
         "Task not found: 00000000-0000-4000-8000-000000000000"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      // Both routes must refuse an id in the same way, the event route with plain JSON and not an
      // event stream.
      for (bool events : {false, true}) {
        RawRequest r = events ? get("/v1/task/" + c.id + "/events")
                              : post_json("/v1/task/" + c.id + "/message", "{}");
        Answer a = co_await exchange(port, r);
        EXPECT_EQ(a.code, c.code);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.headers, kJsonOnly);
        EXPECT_EQ(a.body, error_json(c.message));
      }
    }
    // Upper case finds the task and is echoed as sent.
    std::string upper = id;
    // The cast matters because toupper is undefined for negative values, which a plain char may
    // hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    Answer a = co_await exchange(port, post_json("/v1/task/" + upper + "/message", "{}"));
    EXPECT_EQ(a.code, 200);
    EXPECT_TRUE(d.printed("[INFO] Forwarding message to task " + upper + "..."));
  });
}

TEST(Tasks, EventRelayStreamsAsEventsComeAndClosesWithTheBrowser) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    Json task = task_of(co_await create(port, "t", "stand-in", proj));
    const std::string id = task["id"];
    const int task_port = task["port"];
    Stream stream = co_await Stream::open(port, id);
    EXPECT_TRUE(co_await stream.saw("data: {\"hello\":" + std::to_string(task_port) + "}"));
    EXPECT_TRUE(stream.seen.starts_with(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n"))
        << stream.seen;
    Answer sent = co_await exchange(port, post_json("/v1/task/" + id + "/message", R"({"n":1})"));
    EXPECT_EQ(sent.code, 200);
    EXPECT_TRUE(co_await stream.saw("event: tavik\ndata: {\"n\":1}\n\n"));
    EXPECT_TRUE(d.printed("[INFO] Streaming events for task " + id + "..."));
    EXPECT_TRUE(d.printed("[DEBUG] Received response: 200 OK"));
    EXPECT_TRUE(d.printed("[DEBUG] Streaming response body..."));
    // The browser goes away: the relay's own connection to the server ends too.
    stream.conn->close();
    EXPECT_TRUE(co_await eventually([&]() {
      for (const Json& line : d.stand_in_requests("proj")) {
        if (line.contains("closed")) return true;
      }
      return false;
    }));
    std::vector<Json> seen = d.stand_in_requests("proj");
    // The first record is the event request, since the stream was opened before the message was
    // sent.
    EXPECT_EQ(core::json::write(seen.front()["headers"]),
              R"([["accept","text/event-stream"],["host","127.0.0.1:)" + std::to_string(task_port) +
                  R"("],["transfer-encoding","chunked"]])");
  });
}

TEST(Tasks, AnEventRelayOpenedBeforeTheServerListensWaitsForIt) {
  InProcessDaemon d;
  // A server slower to listen than the creation waits for.
  d.start_wait_ms = 100;
  d.offer("stand-in listen-after=1500");
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    Json task = task_of(co_await create(port, "t", "stand-in listen-after=1500", proj));
    const auto opened = std::chrono::steady_clock::now();
    Stream stream = co_await Stream::open(port, task["id"]);
    EXPECT_TRUE(co_await stream.saw("data: {\"hello\":"));
    // About 1400 of the 1500 ms are left when the stream opens. Asking for 1000 leaves room for
    // slow timing and still proves that the relay waited.
    EXPECT_GE(std::chrono::steady_clock::now() - opened, std::chrono::milliseconds(1000));
    stream.conn->close();
  });
}

TEST(Tasks, ARelayThatCannotReachTheServerIs502) {
  InProcessDaemon d;
  // Shortens the relay's retries so the test ends soon. The lower bound of 500 ms below shows that
  // it kept trying and did not give up at the first refusal.
  d.relay_retry_ms = 600;
  d.start_wait_ms = 100;
  d.offer("stand-in never-listen");
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    const std::string id = task_of(co_await create(port, "t", "stand-in never-listen", proj))["id"];
    for (bool events : {false, true}) {
      SCOPED_TRACE(events);
      const auto started = std::chrono::steady_clock::now();
      RawRequest r = events ? get("/v1/task/" + id + "/events")
                            : post_json("/v1/task/" + id + "/message", "{}");
      Answer a = co_await exchange(port, r);
      EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
      EXPECT_EQ(a.code, 502);
      EXPECT_EQ(a.reason, "Bad Gateway");
      EXPECT_EQ(a.headers, kJsonOnly);
      Json error = core::json::parse(a.body)["error"];
      EXPECT_EQ(error["code"], -1);
      EXPECT_TRUE(
          error["message"].get<std::string>().starts_with("Task server unavailable: OSError("))
          << a.body;
      // The message carries the system's reason for the failed connection, not just the fact that
      // retries ran out.
      EXPECT_NE(a.body.find("Connection refused"), std::string::npos);
    }
  });
}

TEST(Tasks, ARelayStopsTryingWhenTheTaskIsGone) {
  InProcessDaemon d;
  d.start_wait_ms = 100;
  // The creation gives up waiting at 100 ms, well before the exit at about 1000 ms, so it answers
  // with a task that is about to end.
  d.offer("stand-in listen-after=1000 exit=4");
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon&) -> Async<void> {
    // The server exits before it ever listens, while the relay is still trying to reach it.
    const std::string id =
        task_of(co_await create(port, "t", "stand-in listen-after=1000 exit=4", proj))["id"];
    const auto started = std::chrono::steady_clock::now();
    Answer a = co_await exchange(port, post_json("/v1/task/" + id + "/message", "{}"));
    EXPECT_EQ(a.code, 502) << a.raw;
    EXPECT_EQ(a.reason, "Bad Gateway");
    // Half the usual retry time is the limit, so a relay that kept trying until its time ran out
    // would fail here. It has to notice that the task was removed.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(kRelayRetryMs / 2));
  });
}

TEST(Tasks, AKilledServerEndsItsRelayAndItsTask) {
  InProcessDaemon d;
  const std::string proj = d.tree.mkdir("proj");
  d.run([&](int port, Daemon& daemon) -> Async<void> {
    const std::string id = task_of(co_await create(port, "t", "stand-in", proj))["id"];
    Stream stream = co_await Stream::open(port, id);
    EXPECT_TRUE(co_await stream.saw("data: {\"hello\":"));
    std::vector<Json> seen = d.stand_in_requests("proj");
    EXPECT_FALSE(seen.empty());
    if (seen.empty()) co_return;
    ::kill(seen.front()["pid"].get<int>(), SIGKILL);
    // The relay ends: the browser's connection comes to its end.
    co_await test::read_to_end(*stream.conn);
    stream.conn->close();
    // The stream may end before the exit watcher has removed the task, so the removal is polled
    // for.
    EXPECT_TRUE(co_await eventually([&]() { return daemon.tasks_by_id().empty(); }));
    EXPECT_EQ((co_await create(port, "t2", "stand-in", proj)).code, 201);
  });
  // Death by a signal is reported as 128 plus the signal number, so SIGKILL, which is 9, gives
  // 137.
  EXPECT_TRUE(d.printed("[ERROR] task process exited with code 137"));
}

}  // namespace
}  // namespace tavik::cmd::daemon
