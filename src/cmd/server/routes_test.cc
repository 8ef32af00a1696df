/*
 * Exercises the routes over connections to a running server and compares heads and bodies with the
 * expected text. A test lays out a temporary tree, starts a `RouteServer` on a directory in it,
 * and sends its requests from the coroutine given to `run`, which receives the port. Case tables
 * carry `__LINE__`, which `SCOPED_TRACE` shows so that a failure names its row. The message queue
 * in the server keeps its content between the requests of a test, so its size tells which posts
 * were accepted. The module tests also switch the working directory first, since those routes work
 * from it.
 */
#include "cmd/server/routes.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "async/task_group.h"
#include "cmd/server/test_support.h"
#include "core/json/parse.h"
#include "testing/fake_toolchain/fake_toolchain.h"
#include "testing/fifo/fifo.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using async::Async;
using core::json::Json;
using tavik_testing::TempTree;
using test::Answer;
using test::ask;
using test::connect_to;
using test::error_head;
using test::error_json;
using test::post_json;
using test::read_answer;
using test::request;
using test::RouteServer;
using test::ScopedCwd;
using test::TcpPtr;

// Heads are compared as whole strings, so an added, missing or reordered header fails the tests
// that use this.
std::string file_head(const std::string& type) {
  return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
         "\r\nX-Content-Type-Options: nosniff\r\nCross-Origin-Resource-Policy: "
         "same-origin\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// JSON answers carry neither of the two protective headers that files have.
const std::string kJsonHead =
    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";

// Takes the target as the client sent it, since the answer repeats it without normalising.
std::string unknown(const std::string& target) {
  return error_json("Unknown endpoint: " + target);
}

// A known route, an unknown one and `*` get the same answer because `handle` tests the method
// before the target. Comparing the whole head also shows that no CORS header is sent.
TEST(Routes, OptionsApprovesNothingWhateverTheTarget) {
  TempTree tree("routes");
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    for (const std::string target : {"/v1/message", "/nowhere", "*"}) {
      SCOPED_TRACE(target);
      Answer a = co_await ask(port, request("OPTIONS", target, port));
      EXPECT_EQ(a.head, "HTTP/1.1 204 No Content\r\n\r\n");
      EXPECT_EQ(a.body, "");
    }
  });
}

// Follows the index page through three states: absent, present, and a link that leads out of the
// root.
TEST(Routes, IndexPage) {
  TempTree tree("routes");
  // The root is only named here; the directory is made inside the first run, before the first
  // request.
  RouteServer server(tree.path("www"));
  server.run([&](int port) -> Async<void> {
    tree.mkdir("www");
    // A missing page has an HTML body, while the page that leads outside, further down, gets the
    // JSON of the unknown endpoint. The head is the same for both.
    Answer missing = co_await ask(port, request("GET", "/", port));
    EXPECT_EQ(missing.head, error_head(404, "NotFound"));
    EXPECT_EQ(missing.body, "<h1>404 Not Found</h1>");

    tree.write("www/index.html", "<p>hi</p>");
    Answer page = co_await ask(port, request("GET", "/", port));
    EXPECT_EQ(page.head, file_head("text/html"));
    EXPECT_EQ(page.body, "<p>hi</p>");
  });
  // A page that leads out of the root is no page of ours (a server that served the page before
  // would keep serving what it read for a second: internal/front_door/static_files.h).
  tree.write("secret.html", "secret");
  // The old page has to go first, because a link cannot be created under a name that exists.
  std::filesystem::remove(tree.path("www/index.html"));
  tree.symlink(tree.path("secret.html"), "www/index.html");
  server.run([&](int port) -> Async<void> {
    Answer out = co_await ask(port, request("GET", "/", port));
    EXPECT_EQ(out.head, error_head(404, "NotFound"));
    EXPECT_EQ(out.body, unknown("/"));
  });
}

// Opening a FIFO for reading normally blocks until a writer appears, so a server that opened these
// like plain files would hang. The two places differ in their outcome: the page leaves the
// connection without an answer, the other file gets an ordinary 404.
TEST(Routes, APageOrFileThatIsNoRegularFileIsNeverWaitedOn) {
  TempTree tree("routes");
  tavik_testing::Fifos fifos({tree.path("www/index.html"), tree.path("www/pipe.js")});
  RouteServer server(tree.path("www"));
  server.run([&](int port) -> Async<void> {
    // The page cannot be read: the connection ends unanswered.
    TcpPtr page = co_await connect_to(port);
    co_await page->write(request("GET", "/", port));
    // The timeout turns a hang into a failure. An empty result means that the connection ended
    // without a single byte, not even a status line.
    EXPECT_EQ(
        co_await async::with_timeout(
            10'000, [&]() -> Async<std::string> { co_return (co_await page->read_all()).text(); }),
        "");
    page->close();
    Answer file = co_await ask(port, request("GET", "/pipe.js", port));
    EXPECT_EQ(file.head, error_head(404, "NotFound"));
    EXPECT_EQ(file.body, unknown("/pipe.js"));
  });
}

// One tree serves all rows: content types by extension, dot segments, hidden names and links.
// Files that must be refused do exist, so their 404 comes from the rule under test and not from a
// missing file.
TEST(Routes, StaticFilesTypesAndContainment) {
  TempTree tree("routes");
  tree.write("www/index.html", "<p>index</p>");
  tree.write("www/app.js", "let a = 1;");
  tree.write("www/style.css", "p {}");
  // The length is given because the data holds a zero byte: built from the literal alone, the
  // string would stop after 5 of its 7 bytes.
  tree.write("www/img.png", std::string("\x89PNG\xff\x00\x01", 7));
  // The extension is matched with its case, so `.PNG` is expected as plain bytes and not as an
  // image. Having this file beside `img.png` needs a file system that tells the two names apart.
  tree.write("www/IMG.PNG", std::string("\xff\xfe", 2));
  tree.write("www/a.jpeg", "j1");
  tree.write("www/b.jpg", "j2");
  tree.write("www/c.gif", "g");
  tree.write("www/noext", "n");
  // The dot belongs to the directory, so it must not be taken for the start of an extension.
  tree.write("www/dot.d/file", "plain");
  tree.write("www/sub/page.html", "<p>sub</p>");
  // Hidden names are refused at any depth, whether the directory or the file itself starts with a
  // dot; `.well-known` is no exception.
  tree.write("www/.git/config", "[core]");
  tree.write("www/.vornagent/todos/current_session.json", "{}");
  tree.write("www/.env", "KEY=1");
  tree.write("www/.well-known/x", "w");
  tree.write("www/sub/.hidden", "h");
  // The directory is literally named `%2e%2e`. A server that decoded percent escapes would read
  // the target as `..` and climb out; finding this file shows that targets are used undecoded.
  tree.write("www/%2e%2e/x", "literal");
  tree.write("outside.txt", "outside");
  tree.write("outdir/secret", "secret");
  // Two links lead out of the root and one stays inside. The last is served, so what counts is
  // where a link ends, not that it is one.
  tree.symlink(tree.path("outside.txt"), "www/link-out");
  tree.symlink(tree.path("outdir"), "www/dir-out");
  tree.symlink("app.js", "www/link-in.js");
  // A directory without an index is answered like a missing file.
  tree.mkdir("www/empty");
  struct Case {
    int line;
    std::string target;
    // Empty: the unknown endpoint.
    std::string type;
    std::string body;
  };
  // Dot segments are resolved on the text: `/a/../index.html` becomes `/index.html` although there
  // is no directory `a`, while `/a/../../outside.txt` climbs above the root and is refused.
  // `/sub/../.git/config` is judged after that step, so the detour does not hide the leading dot.
  // The last two rows have no GET route and are simply names of files that do not exist.
  const Case cases[] = {
      {__LINE__, "/index.html", "text/html", "<p>index</p>"},
      {__LINE__, "/app.js", "application/javascript", "let a = 1;"},
      {__LINE__, "/style.css", "text/css", "p {}"},
      {__LINE__, "/img.png", "image/png", std::string("\x89PNG\xff\x00\x01", 7)},
      {__LINE__, "/IMG.PNG", "application/octet-stream", std::string("\xff\xfe", 2)},
      {__LINE__, "/a.jpeg", "image/jpeg", "j1"},
      {__LINE__, "/b.jpg", "image/jpeg", "j2"},
      {__LINE__, "/c.gif", "image/gif", "g"},
      {__LINE__, "/noext", "application/octet-stream", "n"},
      {__LINE__, "/dot.d/file", "application/octet-stream", "plain"},
      {__LINE__, "/sub/page.html", "text/html", "<p>sub</p>"},
      {__LINE__, "/a/../index.html", "text/html", "<p>index</p>"},
      {__LINE__, "//sub/./page.html", "text/html", "<p>sub</p>"},
      {__LINE__, "/link-in.js", "application/javascript", "let a = 1;"},
      {__LINE__, "/%2e%2e/x", "application/octet-stream", "literal"},
      {__LINE__, "/../outside.txt", "", ""},
      {__LINE__, "/a/../../outside.txt", "", ""},
      {__LINE__, "/link-out", "", ""},
      {__LINE__, "/dir-out/secret", "", ""},
      {__LINE__, "/.git/config", "", ""},
      {__LINE__, "/sub/../.git/config", "", ""},
      {__LINE__, "/.vornagent/todos/current_session.json", "", ""},
      {__LINE__, "/.env", "", ""},
      {__LINE__, "/.well-known/x", "", ""},
      {__LINE__, "/sub/.hidden", "", ""},
      {__LINE__, "/empty", "", ""},
      {__LINE__, "/missing.html", "", ""},
      {__LINE__, "/v1/events?x=1", "", ""},
      {__LINE__, "/v1/message", "", ""},
  };
  RouteServer server(tree.path("www"));
  server.run([&](int port) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await ask(port, request("GET", c.target, port));
      if (c.type.empty()) {
        EXPECT_EQ(a.head, error_head(404, "NotFound"));
        // The body shows the target unresolved, for example `/a/../../outside.txt` and not
        // `/outside.txt`.
        EXPECT_EQ(a.body, unknown(c.target));
      } else {
        EXPECT_EQ(a.head, file_head(c.type));
        EXPECT_EQ(a.body, c.body);
      }
    }
  });
}

TEST(Routes, UnroutedMethodsAndTargetsAreTheUnknownEndpoint) {
  TempTree tree("routes");
  // With an index page present, GET on `/` would succeed, so the 404s below are due to the method.
  tree.write("index.html", "x");
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    for (const std::string method : {"PUT", "DELETE", "PATCH"}) {
      SCOPED_TRACE(method);
      Answer a = co_await ask(port, request(method, "/", port));
      EXPECT_EQ(a.head, error_head(404, "NotFound"));
      EXPECT_EQ(a.body, unknown("/"));
    }
    // The same head for HEAD, and nothing after it.
    TcpPtr head = co_await connect_to(port);
    // `Connection: close` makes the server end the connection, so `read_all` returns. Reading
    // everything, and not one parsed answer, is what would expose a body sent by mistake.
    co_await head->write(request("HEAD", "/", port, "Connection: close\r\n"));
    EXPECT_EQ(
        co_await async::with_timeout(
            10'000, [&]() -> Async<std::string> { co_return (co_await head->read_all()).text(); }),
        error_head(404, "NotFound"));
    head->close();
    Answer post = co_await ask(port, post_json("/v1/elsewhere", port, "{}"));
    EXPECT_EQ(post.head, error_head(404, "NotFound"));
    EXPECT_EQ(post.body, unknown("/v1/elsewhere"));
    // A query makes another target.
    Answer query = co_await ask(port, post_json("/v1/message?x=1", port, "{}"));
    EXPECT_EQ(query.body, unknown("/v1/message?x=1"));
  });
}

// Walks through the steps of the route in order: UTF-8, JSON, the field's presence, then the
// message's own shape.
TEST(Routes, PostMessage) {
  TempTree tree("routes");
  struct Case {
    int line;
    std::string body;
    // Empty: queued and answered 200 {}.
    std::string error;
  };
  // The byte-order mark is valid UTF-8, so it passes the first check and is refused by the JSON
  // reader at column 1. In the row with `\xc3\x28`, the first byte opens a two-byte sequence that
  // the second does not continue; the bytes shown therefore start at `\xc3` and run to the end of
  // the body. The 1025 brackets are one level more than the reader's limit of 1024, and that error
  // comes before any about the missing closing ones.
  const Case cases[] = {
      {__LINE__, "", "Invalid JSON in request body: Unexpected end of file"},
      {__LINE__, "[]", "Missing 'message' field in request body"},
      {__LINE__, "{}", "Missing 'message' field in request body"},
      {__LINE__, "42", "Missing 'message' field in request body"},
      {__LINE__, "{\"message\":", "Invalid JSON in request body: Unexpected end of file"},
      {__LINE__, "\xef\xbb\xbf{}",
       "Invalid JSON in request body: Invalid character '\xef\xbb\xbf' at line 1, column 1"},
      {__LINE__, "{\"a\":\"\xc3\x28\"}", "Invalid UTF-8 in request body: b\"\\xc3(\\x22}\""},
      {__LINE__, "ab\xff", "Invalid UTF-8 in request body: b\"\\xff\""},
      {__LINE__, std::string(1025, '['),
       "Invalid JSON in request body: Depth limit exceeded, please increase the "
       "max_nesting_depth parameter"},
      {__LINE__, R"({"message":{"role":"nobody","content":"x"}})",
       R"(Invalid 'message' field: JsonDecodeError((, "Unknown role: nobody")))"},
      {__LINE__, R"({"message":{"role":"user"}})",
       R"(Invalid 'message' field: JsonDecodeError((, "Missing 'content' field")))"},
      {__LINE__, R"({"message":{"role":"user","content":"hello"}})", ""},
  };
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await ask(port, post_json("/v1/message", port, c.body));
      if (c.error.empty()) {
        EXPECT_EQ(a.head, kJsonHead);
        EXPECT_EQ(a.body, "{}");
      } else {
        EXPECT_EQ(a.head, error_head(400, "BadRequest"));
        EXPECT_EQ(a.body, error_json(c.error));
      }
    }
    // Only the last row is valid, so a size of 1 shows that no refused body left anything in the
    // queue.
    EXPECT_EQ(server.messages.size(), 1u);
    const openai::ChatCompletionMessageParam queued = co_await server.messages.get();
    // Comparing the dumped text shows that the message survives decoding and queuing with its role
    // and content intact.
    EXPECT_EQ(queued.to_json().dump(), R"({"role":"user","content":"hello"})");
  });
}

// Checks that answers keep the order of requests sent together, and that a body no route reads
// does not disturb the next request.
TEST(Routes, RequestsOnOneConnectionFollowEachOtherAndUnreadBodiesAreSkipped) {
  TempTree tree("routes");
  tree.write("page.html", "page");
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    const std::string message = R"({"message":{"role":"user","content":"m"}})";
    TcpPtr conn = co_await connect_to(port);
    // All four requests go out before any answer is read, so the server has to find each boundary
    // itself. The third has no route, so nothing reads its 5000 bytes; unless they are skipped,
    // they would be taken for the start of the fourth request.
    co_await conn->write(post_json("/v1/message", port, message) +
                         post_json("/v1/message", port, message) +
                         post_json("/v1/nowhere", port, std::string(5000, 'x')) +
                         request("GET", "/page.html", port));
    Answer first = co_await read_answer(*conn);
    Answer second = co_await read_answer(*conn);
    Answer unknown_answer = co_await read_answer(*conn);
    Answer page = co_await read_answer(*conn);
    conn->close();
    EXPECT_EQ(first.body, "{}");
    EXPECT_EQ(second.body, "{}");
    EXPECT_EQ(unknown_answer.body, unknown("/v1/nowhere"));
    EXPECT_EQ(page.head, file_head("text/html"));
    EXPECT_EQ(page.body, "page");
    // Both posts were answered at once although neither message had been taken from the queue.
    EXPECT_EQ(server.messages.size(), 2u);
  });
}

// Runs the front door's checks with this server's settings. Accepted rows sit beside refused ones,
// so a check that became too strict fails here as well.
TEST(Routes, RefusalsOfHostOriginTypeAndSize) {
  TempTree tree("routes");
  tree.write("page.html", "page");
  const std::string message = R"({"message":{"role":"user","content":"m"}})";
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    // The server's own origin contains its port, known only inside the run, which is why the table
    // is built here.
    const std::string own = "http://localhost:" + std::to_string(port);
    struct Case {
      int line;
      std::string request;
      // Empty: not refused.
      std::string head;
      std::string body;
    };
    const std::vector<Case> cases = {
        {__LINE__, "GET /page.html HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         error_head(403, "Forbidden"), error_json("Host not allowed: evil.example")},
        {__LINE__,
         "POST /v1/message HTTP/1.1\r\nHost: 127.0.0.1.nip.io:" + std::to_string(port) +
             "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         error_head(403, "Forbidden"),
         error_json("Host not allowed: 127.0.0.1.nip.io:" + std::to_string(port))},
        {__LINE__, "GET /page.html HTTP/1.1\r\n\r\n", "", ""},
        {__LINE__, "GET /page.html HTTP/1.1\r\nHost: [::1]:" + std::to_string(port) + "\r\n\r\n",
         "", ""},
        {__LINE__,
         request("POST", "/v1/message", port,
                 "Origin: http://evil.example\r\nContent-Type: application/json\r\n", message),
         error_head(403, "Forbidden"), error_json("Origin not allowed: http://evil.example")},
        {__LINE__,
         request("POST", "/v1/tarrow/publish", port,
                 "Origin: http://localhost:1\r\nContent-Type: application/json\r\n", "{}"),
         error_head(403, "Forbidden"), error_json("Origin not allowed: http://localhost:1")},
        {__LINE__, request("GET", "/v1/tarrow/modules", port, "Origin: null\r\n"),
         error_head(403, "Forbidden"), error_json("Origin not allowed: null")},
        {__LINE__, request("OPTIONS", "/v1/message", port, "Origin: http://evil.example\r\n"),
         error_head(403, "Forbidden"), error_json("Origin not allowed: http://evil.example")},
        {__LINE__, request("GET", "/v1/events", port, "Origin: http://evil.example\r\n"),
         error_head(403, "Forbidden"), error_json("Origin not allowed: http://evil.example")},
        // Static files are for any page to link.
        {__LINE__, request("GET", "/page.html", port, "Origin: http://evil.example\r\n"), "", ""},
        {__LINE__,
         request("POST", "/v1/message", port,
                 "Origin: " + own + "\r\nContent-Type: application/json\r\n", message),
         "", ""},
        {__LINE__, request("POST", "/v1/message", port, "Content-Type: text/plain\r\n", message),
         error_head(415, "UnsupportedMediaType"),
         error_json("Unsupported Content-Type: text/plain; expected application/json")},
        {__LINE__, request("POST", "/v1/message", port, "", message),
         error_head(415, "UnsupportedMediaType"),
         error_json("Unsupported Content-Type: (none); expected application/json")},
        {__LINE__,
         request("POST", "/v1/tarrow/publish", port,
                 "Content-Type: application/x-www-form-urlencoded\r\n", "a=b"),
         error_head(415, "UnsupportedMediaType"),
         error_json("Unsupported Content-Type: application/x-www-form-urlencoded; expected "
                    "application/json")},
        {__LINE__,
         request("POST", "/v1/message", port, "Content-Type: Application/JSON; charset=utf-8\r\n",
                 message),
         "", ""},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await ask(port, c.request);
      if (c.head.empty()) {
        // The 15 characters are the status line alone, since accepted rows mix file answers and
        // JSON answers, whose further headers differ.
        EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK");
      } else {
        EXPECT_EQ(a.head, c.head);
        EXPECT_EQ(a.body, c.body);
      }
      // Asked of accepted and refused answers alike.
      EXPECT_EQ(a.head.find("Access-Control"), std::string::npos);
    }
  });
}

// Covers the fetch metadata headers that browsers add to requests. A request without them is let
// through, as the other tests show by sending none.
TEST(Routes, OtherSitesPagesAreRefusedButLinksToThePageOpenIt) {
  TempTree tree("routes");
  tree.write("index.html", "<p>page</p>");
  tree.write("app.js", "const secret = 1;");
  // What a browser sends for a script element on another site's page.
  const std::string script =
      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: no-cors\r\nSec-Fetch-Dest: script\r\n";
  // What a browser sends when the user follows a link from another site into a tab.
  const std::string link =
      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: document\r\n";
  // Differs from `link` only in its destination: it is a navigation too, but inside a frame of the
  // other site's page, so the mode alone does not decide.
  const std::string frame =
      "Sec-Fetch-Site: cross-site\r\nSec-Fetch-Mode: navigate\r\nSec-Fetch-Dest: iframe\r\n";
  const std::string json = "Content-Type: application/json\r\n";
  const std::string message = R"({"message":{"role":"user","content":"m"}})";
  RouteServer server(tree.path());
  server.run([&](int port) -> Async<void> {
    struct Case {
      int line;
      std::string request;
      bool refused;
    };
    // `/missing` is expected as 403 and not 404, because the check precedes routing. The POST with
    // the `link` headers is refused although it is a top-level navigation, as submitting a form
    // across sites would be. The accepted `link` row for `/app.js` shows that the exception is not
    // limited to the index page, and `same-site` passes since only `cross-site` is refused.
    const std::vector<Case> cases = {
        {__LINE__, request("GET", "/", port, script), true},
        {__LINE__, request("GET", "/app.js", port, script), true},
        {__LINE__, request("GET", "/v1/events", port, script), true},
        {__LINE__, request("GET", "/v1/tarrow/modules", port, script), true},
        {__LINE__, request("GET", "/missing", port, script), true},
        {__LINE__, request("OPTIONS", "/v1/message", port, script), true},
        {__LINE__, request("POST", "/v1/message", port, script + json, message), true},
        {__LINE__, request("POST", "/v1/tarrow/publish", port, script + json, "{}"), true},
        {__LINE__, request("POST", "/v1/message", port, link + json, message), true},
        {__LINE__, request("GET", "/", port, frame), true},
        {__LINE__, request("GET", "/", port, link), false},
        {__LINE__, request("GET", "/app.js", port, link), false},
        {__LINE__, request("GET", "/app.js", port, "Sec-Fetch-Site: same-origin\r\n"), false},
        {__LINE__, request("GET", "/app.js", port, "Sec-Fetch-Site: same-site\r\n"), false},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await ask(port, c.request);
      if (c.refused) {
        EXPECT_EQ(a.head, error_head(403, "Forbidden"));
        EXPECT_EQ(a.body, error_json("Cross-site request not allowed"));
      } else {
        EXPECT_EQ(a.head.substr(0, 15), "HTTP/1.1 200 OK");
      }
    }
  });
}

// Tests the limit from three sides: a length announced too large, a chunked body that grows too
// large, and a body of exactly the limit.
TEST(Routes, AnOversizedBodyIsRefusedUnread) {
  TempTree tree("routes");
  RouteServer server(tree.path());
  const std::string too_large =
      error_json("Request body larger than " +
                 std::to_string(internal::exposure::kMaxRequestBodyBytes) + " bytes");
  server.run([&](int port) -> Async<void> {
    // Announced: refused before a byte of it is read.
    TcpPtr conn = co_await connect_to(port);
    // Announces one byte more than the limit but sends only the first few. A server that waited
    // for the rest would hang, so an answer here must come from the announced length.
    co_await conn->write(
        "POST /v1/message HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
        "application/json\r\nContent-Length: " +
        std::to_string(internal::exposure::kMaxRequestBodyBytes + 1) + "\r\n\r\n{\"message\":");
    Answer announced = co_await read_answer(*conn);
    EXPECT_EQ(announced.head, error_head(413, "PayloadTooLarge"));
    EXPECT_EQ(announced.body, too_large);
    // The connection carries no further request.
    std::string rest = (co_await conn->read_all()).text();
    EXPECT_EQ(rest, "");
    conn->close();

    // Chunked: refused once one byte more than the limit has come.
    TcpPtr streamed = co_await connect_to(port);
    // The writer runs beside the reader because the server stops reading once it refuses: writing
    // everything first could block on full buffers with the answer still unread. `no_wait` keeps
    // the group from waiting for a writer in that state.
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& g) -> Async<void> {
      g.spawn_bg(
          [&]() -> Async<void> {
            co_await streamed->write(
                "POST /v1/tarrow/publish HTTP/1.1\r\nHost: localhost\r\nContent-Type: "
                "application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            const std::string chunk(1 << 20, ' ');
            // `1 << 20` is 1048576 bytes, which is 100000 in hexadecimal, the size each chunk
            // states. Seventeen of them make 17825792 bytes, one chunk more than the limit of
            // 16777216. No closing zero chunk follows, so the refusal has to come from counting.
            for (int i = 0; i < 17; ++i) co_await streamed->write("100000\r\n" + chunk + "\r\n");
          },
          /*no_wait=*/true);
      Answer chunked = co_await read_answer(*streamed);
      EXPECT_EQ(chunked.head, error_head(413, "PayloadTooLarge"));
      EXPECT_EQ(chunked.body, too_large);
    });
    streamed->close();

    // Exactly the limit is read.
    Answer at_limit = co_await ask(
        port, post_json("/v1/message", port,
                        std::string(internal::exposure::kMaxRequestBodyBytes - 2, ' ') + "{}"));
    // The padding is JSON whitespace, so the body parses to an empty object. The complaint about
    // the missing field therefore shows that the body was read to its last two bytes.
    EXPECT_EQ(at_limit.head, error_head(400, "BadRequest"));
    EXPECT_EQ(at_limit.body, error_json("Missing 'message' field in request body"));
  });
}

// The list gives absolute paths, while publishing repeats the path as the client sent it, so
// callers pass whichever form they expect.
Json module_json(const std::string& path, const std::string& name, const std::string& version,
                 const std::string& description) {
  return Json{{"path", path}, {"name", name}, {"version", version}, {"description", description}};
}

// The tree holds modules that must be listed, one nested in another module and one reachable only
// through a link.
TEST(Routes, ModuleListInListingOrder) {
  TempTree tree("routes");
  // This one gives a version and no description, the next the reverse; the expected answer fills
  // the gaps with "" and "0.1.0".
  tree.write("work/bb/vorn.mod.json", R"({"name":"u/bb","version":"1.2.0"})");
  tree.write("work/a/vorn.mod.json", R"({"name":"u/a","description":"first"})");
  tree.write("work/a/inner/vorn.mod.json", R"({"name":"u/inner"})");
  tree.write("work/c/d/vorn.mod.json", R"({"name":"u/d"})");
  tree.write("work/.hidden/m/vorn.mod.json", R"({"name":"u/m"})");
  tree.write("elsewhere/e/vorn.mod.json", R"({"name":"u/e"})");
  tree.symlink(tree.path("elsewhere"), "work/link");
  // Must be in place before the request, because the route lists from the working directory and
  // not from the static root.
  ScopedCwd cwd(tree.path("work"));
  RouteServer server(tree.path("www"));
  server.run([&](int port) -> Async<void> {
    Answer a = co_await ask(port, request("GET", "/v1/tarrow/modules", port));
    EXPECT_EQ(a.head, kJsonHead);
    // Shorter paths first, then by code unit; a module is not searched; links not followed.
    const Json expected = Json{
        {"modules", Json::array({module_json(tree.path("work/a"), "u/a", "0.1.0", "first"),
                                 module_json(tree.path("work/c/d"), "u/d", "0.1.0", ""),
                                 module_json(tree.path("work/bb"), "u/bb", "1.2.0", ""),
                                 module_json(tree.path("work/.hidden/m"), "u/m", "0.1.0", "")})}};
    // The dumped text is compared, so the order of the array counts. It is applied within each
    // directory: `c` precedes `bb`, which puts `work/c/d` before `work/bb` although its full path
    // is longer.
    EXPECT_EQ(a.body, expected.dump());

    // One unreadable module fails the whole listing: the four good ones found before are not
    // returned.
    tree.write("work/zz/vorn.mod.json", R"(["no name"])");
    Answer failed = co_await ask(port, request("GET", "/v1/tarrow/modules", port));
    EXPECT_EQ(failed.head, error_head(500, "InternalServerError"));
    const Json body = core::json::parse(failed.body);
    EXPECT_NE(body["error"]["message"].get<std::string>().find(
                  "Invalid vorn.mod.json: expected object with 'name'."),
              std::string::npos)
        << failed.body;
  });
}

// Sends refused requests first and checks that nothing was run, then publishes three modules and
// inspects the recorded runs.
TEST(Routes, PublishValidatesFirstThenRunsTheBuildTool) {
  TempTree tree("routes");
  tree.write("work/pub/vorn.mod.json", R"({"name":"u/pub","version":"2.0.0","description":"d"})");
  tree.write("work/bad/vorn.mod.json", R"({"name":"u/bad"})");
  // A marker for the fake build tool, whose run here is expected to end with status 1. The marker
  // in `stamped` has it leave version 1.0.1 in place of 1.0.0.
  tree.write("work/bad/PUBLISH_FAILS", "");
  tree.write("work/stamped/vorn.mod.json", R"({"name":"u/stamped","version":"1.0.0"})");
  tree.write("work/stamped/PUBLISH_VERSION", "1.0.1");
  tree.mkdir("work/plain");
  // A valid module outside the working directory, so refusing it can only be due to where it lies.
  tree.write("outside/vorn.mod.json", R"({"name":"u/out"})");
  tree.symlink(tree.path("outside"), "work/link-out");
  ScopedCwd cwd(tree.path("work"));
  // Drops runs recorded earlier; otherwise the empty check and the count of three below would
  // include them.
  tavik_testing::clear_fake_toolchain_runs();
  RouteServer server(tree.path("www"));
  server.run([&](int port) -> Async<void> {
    auto publish = [port](const std::string& path) {
      return post_json("/v1/tarrow/publish", port, Json{{"module", Json{{"path", path}}}}.dump());
    };
    // Refused before anything runs.
    struct Refusal {
      int line;
      std::string request;
      std::string head;
      std::string message_start;
    };
    // `plain` exists but holds no module and `missing` does not exist; both fail while loading.
    // `link-out` lies below the working directory by name, yet its real path does not, so
    // comparing the text of the path would not be enough.
    const std::vector<Refusal> refusals = {
        {__LINE__, post_json("/v1/tarrow/publish", port, "{}"), error_head(400, "BadRequest"),
         "Missing 'module.path' field in request body"},
        {__LINE__, post_json("/v1/tarrow/publish", port, R"({"module":{"path":1}})"),
         error_head(400, "BadRequest"), "Missing 'module.path' field in request body"},
        {__LINE__, publish("plain"), error_head(404, "NotFound"),
         "No Tarrow module found in path 'plain': OSError("},
        {__LINE__, publish("missing"), error_head(404, "NotFound"),
         "No Tarrow module found in path 'missing': OSError("},
        {__LINE__, publish("../outside"), error_head(404, "NotFound"),
         "No Tarrow module found in path '../outside': the path lies outside the working "
         "directory"},
        {__LINE__, publish(tree.path("outside")), error_head(404, "NotFound"),
         "No Tarrow module found in path '" + tree.path("outside") +
             "': the path lies outside the working directory"},
        {__LINE__, publish("link-out"), error_head(404, "NotFound"),
         "No Tarrow module found in path 'link-out': the path lies outside the working "
         "directory"},
    };
    for (const Refusal& r : refusals) {
      SCOPED_TRACE(r.line);
      Answer a = co_await ask(port, r.request);
      EXPECT_EQ(a.head, r.head);
      const Json body = core::json::parse(a.body);
      // Only the start is compared, as the text after `OSError(` depends on the system.
      EXPECT_EQ(body["error"]["message"].get<std::string>().substr(0, r.message_start.size()),
                r.message_start);
    }
    EXPECT_TRUE(tavik_testing::fake_toolchain_runs().empty());

    Answer ok = co_await ask(port, publish("pub"));
    EXPECT_EQ(ok.head,
              "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nTransfer-Encoding: "
              "chunked\r\n\r\n");
    const Json ok_body = core::json::parse(ok.body);
    EXPECT_EQ(ok_body["module"], module_json("pub", "u/pub", "2.0.0", "d"));
    EXPECT_EQ(ok_body["process"]["status"], 0);
    EXPECT_NE(ok_body["process"]["stdout"].get<std::string>(), "");
    // Exactly the module and the process, with no further entry.
    EXPECT_EQ(ok_body.size(), 2u);

    // The leading `./` must come back unchanged in the message and the module's path.
    Answer failed = co_await ask(port, publish("./bad"));
    EXPECT_EQ(failed.head, error_head(500, "InternalServerError"));
    const Json failed_body = core::json::parse(failed.body);
    EXPECT_EQ(failed_body["error"]["code"], -1);
    EXPECT_EQ(failed_body["error"]["message"], "Failed to publish module at './bad'");
    EXPECT_EQ(failed_body["error"]["metadata"]["module"],
              module_json("./bad", "u/bad", "0.1.0", ""));
    // The failed run is reported inside the error, so a client can show why the tool gave up.
    EXPECT_EQ(failed_body["error"]["metadata"]["process"]["status"], 1);
    EXPECT_NE(failed_body["error"]["metadata"]["process"]["stderr"].get<std::string>(), "");

    // The answer tells the module as the publication left it.
    Answer stamped = co_await ask(port, publish("stamped"));
    // The 21 characters include the carriage return, so a longer reason after "Created" would not
    // pass.
    EXPECT_EQ(stamped.head.substr(0, 21), "HTTP/1.1 201 Created\r");
    EXPECT_EQ(core::json::parse(stamped.body)["module"],
              module_json("stamped", "u/stamped", "1.0.1", ""));

    const std::vector<tavik_testing::FakeToolchainRun> runs = tavik_testing::fake_toolchain_runs();
    EXPECT_EQ(runs.size(), 3u);
    // `EXPECT_EQ` does not stop the test, so the guard keeps the indexing in range. `ASSERT_EQ` is
    // no option here: it uses a plain `return`, which a coroutine does not allow.
    if (runs.size() == 3) {
      EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"vorn", "publish"}));
      // The tool must run in the module's own directory, not in the server's working directory.
      // Runs are recorded in the order of the requests.
      EXPECT_EQ(runs[0].cwd, tree.path("work/pub"));
      EXPECT_EQ(runs[1].cwd, tree.path("work/bad"));
      EXPECT_EQ(runs[2].cwd, tree.path("work/stamped"));
      for (const auto& run : runs) {
        EXPECT_FALSE(run.has_variable("OPENAI_API_KEY"));
        EXPECT_FALSE(run.has_variable("OPENROUTER_API_KEY"));
      }
    }
  });
}

}  // namespace
}  // namespace tavik::cmd::server
