// The daemon's routes that start no task: listings, the page, static files, the unknown
// endpoint and the refusals, against an in-process daemon over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/daemon/handler.h"
#include "cmd/daemon/test_daemon.h"
#include "cmd/daemon/test_support.h"
#include "internal/exposure/exposure.h"
#include "testing/fifo/fifo.h"

namespace tavik::cmd::daemon {
namespace {

using async::Async;
using test::Answer;
using test::exchange;
using test::get;
using test::Headers;
using test::InProcessDaemon;
using test::kJsonOnly;
using test::post_json;
using test::RawRequest;

// Pastes the path in without JSON escaping, so it suits just paths that need none. `method` is the
// printed name, "Get" and not "GET".
std::string unknown(const std::string& method, const std::string& path) {
  return R"({"error":{"code":-1,"message":"Unknown endpoint: )" + path +
         R"(","metadata":{"method":")" + method + R"(","path":")" + path + R"("}}})";
}

// The headers of a file or the page of the given type.
Headers file_headers(const std::string& type) {
  // Tests compare the full header list with this one, so an additional header fails them as well
  // as a missing one.
  return {{"Content-Type", type},
          {"X-Content-Type-Options", "nosniff"},
          {"Cross-Origin-Resource-Policy", "same-origin"},
          {"Transfer-Encoding", "chunked"}};
}

TEST(Routes, ListingsOfModelsAndTasks) {
  InProcessDaemon d;
  d.run([&](int port, Daemon&) -> Async<void> {
    // No task has been started, so the list must be present and empty.
    Answer tasks = co_await exchange(port, get("/v1/tasks"));
    EXPECT_EQ(tasks.code, 200);
    EXPECT_EQ(tasks.reason, "OK");
    EXPECT_EQ(tasks.headers, kJsonOnly);
    EXPECT_EQ(tasks.body, R"({"tasks":[]})");
    Answer models = co_await exchange(port, get("/v1/models"));
    EXPECT_EQ(models.headers, kJsonOnly);
    EXPECT_EQ(models.body, R"({"models":[{"name":"stand-in"},{"name":"second"}]})");
  });
  // The collected lines outlive the run and can be checked after it.
  EXPECT_TRUE(d.printed("[INFO] Received request: Get /v1/tasks"));
  EXPECT_TRUE(d.printed(R"([DEBUG] Handling request paths: ["", "v1", "tasks"])"));
}

TEST(Routes, AnEmptyCatalogueListsNoModels) {
  InProcessDaemon d;
  // Must happen before `run`, which starts the daemon that reads the catalogue. The key stays in
  // the answer with an empty array.
  d.catalogue.reset();
  d.run([&](int port, Daemon&) -> Async<void> {
    EXPECT_EQ((co_await exchange(port, get("/v1/models"))).body, R"({"models":[]})");
  });
}

TEST(Routes, UnroutedRequestsAreTheUnknownEndpoint) {
  struct Case {
    int line;
    std::string method;
    std::string target;
    std::string name;
  };
  // `method` is what goes over the wire and `name` is what the body reports. "/v1/tasks?all=1"
  // misses its route because the query stays part of the last segment, "tasks?all=1", and "*"
  // misses even the file route because it has no leading slash.
  const Case cases[] = {
      {__LINE__, "GET", "/v1/tasks/", "Get"},
      {__LINE__, "GET", "/v1/tasks?all=1", "Get"},
      {__LINE__, "OPTIONS", "/v1/task", "Options"},
      {__LINE__, "POST", "/v1/models", "Post"},
      {__LINE__, "POST", "/v1/tasks", "Post"},
      {__LINE__, "PUT", "/v1/tasks", "Put"},
      {__LINE__, "DELETE", "/v1/task/x", "Delete"},
      {__LINE__, "HEAD", "/", "Head"},
      {__LINE__, "GET", "/missing.js", "Get"},
      {__LINE__, "GET", "/sub/", "Get"},
      {__LINE__, "GET", "/sub", "Get"},
      {__LINE__, "GET", "*", "Get"},
  };
  InProcessDaemon d;
  // Makes "/sub" and "/sub/" name a real directory, so their 404 shows that directories are
  // neither listed nor served.
  d.tree.write("ui/sub/a.txt", "a");
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      RawRequest r = get(c.target);
      r.method = c.method;
      Answer a = co_await exchange(port, r);
      EXPECT_EQ(a.code, 404);
      EXPECT_EQ(a.reason, "NotFound");
      EXPECT_EQ(*a.header("Content-Type"), "application/json");
      // An answer to HEAD carries no body, so there is nothing to compare for it.
      if (c.method != "HEAD") EXPECT_EQ(a.body, unknown(c.name, c.target));
    }
    // A POST to a task with an empty last segment is no route either.
    Answer a = co_await exchange(port, post_json("/v1/task/", "{}"));
    // The path splits into four segments, the last one empty, while the creating route wants
    // exactly three.
    EXPECT_EQ(a.body, unknown("Post", "/v1/task/"));
  });
}

TEST(Routes, TheIndexPage) {
  InProcessDaemon d;
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer missing = co_await exchange(port, get("/"));
    // The same missing file gives two different answers: the page route has its own HTML body,
    // while "/index.html" goes through the file route and is an unknown endpoint.
    EXPECT_EQ(missing.code, 404);
    EXPECT_EQ(missing.reason, "NotFound");
    EXPECT_EQ(*missing.header("Content-Type"), "application/json");
    EXPECT_EQ(missing.body, "<h1>404 Not Found</h1>");
    EXPECT_EQ((co_await exchange(port, get("/index.html"))).body, unknown("Get", "/index.html"));
  });
  const std::string page = "<!doctype html><title>t</title>";
  d.tree.write("ui/index.html", page);
  // Drops the first run's lines, so that the checks on printed lines below see this run alone.
  d.lines.clear();
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer index = co_await exchange(port, get("/"));
    EXPECT_EQ(index.code, 200);
    EXPECT_EQ(index.headers, file_headers("text/html"));
    EXPECT_EQ(index.body, page);
    // Has to be checked before "/index.html" is requested, because that request prints such a
    // line. It shows that "/" is served by another path through the code.
    EXPECT_FALSE(d.printed_prefix("[DEBUG] Serving static file: "));
    Answer same = co_await exchange(port, get("/index.html"));
    EXPECT_EQ(same.body, page);
    EXPECT_TRUE(d.printed("[DEBUG] Serving static file: " + d.tree.path("ui/index.html")));
  });
}

TEST(Routes, TheIndexPageIsReadFromInsideTheServeDirectoryOnly) {
  InProcessDaemon d;
  d.tree.write("secret.html", "secret");
  // The link sits inside the served directory but leads to a file beside it, so a check of the
  // name alone would let it pass.
  d.tree.symlink(d.tree.path("secret.html"), "ui/index.html");
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer page = co_await exchange(port, get("/"));
    EXPECT_EQ(page.code, 404);
    // The answer is the unknown endpoint and not the HTML 404 of a missing page, since the name
    // exists but leads outside.
    EXPECT_EQ(page.body, unknown("Get", "/"));
    EXPECT_EQ((co_await exchange(port, get("/index.html"))).body, unknown("Get", "/index.html"));
  });
  // A link inside the directory is the page.
  std::filesystem::remove(d.tree.path("ui/index.html"));
  d.tree.write("ui/page.html", "<p>page</p>");
  // The relative target is resolved from the link's own directory, so it stays inside `ui`.
  d.tree.symlink("page.html", "ui/index.html");
  d.run([&](int port, Daemon&) -> Async<void> {
    EXPECT_EQ((co_await exchange(port, get("/"))).body, "<p>page</p>");
  });
}

TEST(Routes, AFailureThatIsNoAnswerEndsItsConnectionUnansweredOnly) {
  InProcessDaemon d;
  // There, but no file: reading it fails with another error than a missing file's.
  d.tree.mkdir("ui/index.html");
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer page = co_await exchange(port, get("/"));
    // An empty `raw` means that the connection closed without even a status line.
    EXPECT_EQ(page.raw, "");
    // The daemon goes on serving other connections.
    Answer tasks = co_await exchange(port, get("/v1/tasks"));
    EXPECT_EQ(tasks.code, 200);
    EXPECT_EQ(tasks.body, R"({"tasks":[]})");
  });
  // The request line is printed before handling, so a request that got no answer still leaves a
  // trace.
  EXPECT_TRUE(d.printed("[INFO] Received request: Get /"));
}

TEST(Routes, APageOrFileThatIsNoRegularFileIsNeverWaitedOn) {
  InProcessDaemon d;
  // Opening a FIFO for reading normally blocks until a writer comes. None does here, so a plain
  // open would hang the test instead of failing it.
  tavik_testing::Fifos fifos({d.tree.path("ui/index.html"), d.tree.path("ui/pipe.js")});
  d.run([&](int port, Daemon&) -> Async<void> {
    Answer page = co_await exchange(port, get("/"));
    // The two routes differ here: the page request ends unanswered, while the file request below
    // is an unknown endpoint.
    EXPECT_EQ(page.raw, "");
    Answer file = co_await exchange(port, get("/pipe.js"));
    EXPECT_EQ(file.code, 404);
    EXPECT_EQ(file.body, unknown("Get", "/pipe.js"));
  });
}

TEST(Routes, StaticFilesByExtensionAsBytes) {
  struct Case {
    int line;
    std::string file;
    std::string type;
  };
  // The extension is matched exactly and in lower case: "STYLE.CSS", ".htm" and ".svg" fall back
  // to the general binary type, as does a name without an extension.
  const Case cases[] = {
      {__LINE__, "a.html", "text/html"},
      {__LINE__, "app/main.js", "application/javascript"},
      {__LINE__, "style.css", "text/css"},
      {__LINE__, "logo.png", "image/png"},
      {__LINE__, "p.jpg", "image/jpeg"},
      {__LINE__, "p.jpeg", "image/jpeg"},
      {__LINE__, "g.gif", "image/gif"},
      {__LINE__, "i.svg", "application/octet-stream"},
      {__LINE__, "old.htm", "application/octet-stream"},
      {__LINE__, "STYLE.CSS", "application/octet-stream"},
      {__LINE__, "README", "application/octet-stream"},
  };
  // The length is given because the bytes contain a null, where a plain conversion from the
  // literal would stop. The 19 bytes are the 18 written ones and the literal's closing null.
  const std::string bytes("\x89PNG\r\n\x1a\n\0\xff\xfe binary", 19);
  InProcessDaemon d;
  // Appending the name gives every file different bytes, so an answer with the wrong file's
  // content fails.
  for (const Case& c : cases) d.tree.write("ui/" + c.file, bytes + c.file);
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, get("/" + c.file));
      EXPECT_EQ(a.code, 200);
      EXPECT_EQ(a.headers, file_headers(c.type));
      EXPECT_EQ(a.body, bytes + c.file);
    }
  });
}

TEST(Routes, StaticPathsOutsideTheServeDirectoryAreUnknown) {
  InProcessDaemon d;
  d.tree.write("secret.txt", "secret");
  d.tree.write("ui/inside.txt", "inside");
  // A directory really named "%2e%2e" tells the two readings apart: it is found just when the name
  // is taken literally.
  d.tree.write("ui/%2e%2e/x.txt", "literal");
  d.tree.symlink("../secret.txt", "ui/out.txt");
  // Here a directory is the link, so the file asked for is an ordinary one and the escape lies in
  // the middle of the path.
  d.tree.symlink(d.tree.path(), "ui/up");
  d.tree.symlink("inside.txt", "ui/in.txt");
  const std::string absolute = d.tree.path("secret.txt");
  struct Case {
    int line;
    std::string target;
    std::string body;  // empty: the unknown endpoint
  };
  // The absolute path gives a target that starts with two slashes. "/a/../inside.txt" is served
  // although no directory "a" exists, so the dots are resolved in the text of the path before the
  // file is looked up.
  const Case cases[] = {
      {__LINE__, "/../secret.txt", ""},
      {__LINE__, "/a/../../secret.txt", ""},
      {__LINE__, "/" + absolute, ""},
      {__LINE__, "/out.txt", ""},
      {__LINE__, "/up/secret.txt", ""},
      // Nothing is percent-decoded: "%2e%2e" is a name like any other.
      {__LINE__, "/%2e%2e/secret.txt", ""},
      {__LINE__, "/%2e%2e/x.txt", "literal"},
      {__LINE__, "/in.txt", "inside"},
      {__LINE__, "/a/../inside.txt", "inside"},
  };
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, get(c.target));
      // Since an empty body marks a refusal in this table, a file that is meant to be served needs
      // some content.
      if (c.body.empty()) {
        EXPECT_EQ(a.code, 404);
        EXPECT_EQ(a.body, unknown("Get", c.target));
      } else {
        EXPECT_EQ(a.code, 200);
        EXPECT_EQ(a.body, c.body);
      }
    }
  });
}

TEST(Routes, HiddenFilesAreUnknown) {
  InProcessDaemon d;
  // All of these exist on disk, so a 404 below comes from the rule on names and not from a missing
  // file.
  for (const char* file : {".env", ".git/config", ".vornagent/models/models.json", ".well-known/x",
                           "sub/.hidden", "sub/file", "a.b/c"}) {
    d.tree.write(std::string("ui/") + file, "x");
  }
  struct Case {
    int line;
    std::string target;
    bool served;
  };
  // What counts is the path after its dots are resolved: "/sub/../.env" becomes "/.env" and is
  // refused, while "/.git/../sub/file" becomes "/sub/file" and is served. A dot inside a name, as
  // in "a.b", hides nothing.
  const Case cases[] = {
      {__LINE__, "/.env", false},
      {__LINE__, "/.git/config", false},
      {__LINE__, "/.vornagent/models/models.json", false},
      {__LINE__, "/.well-known/x", false},
      {__LINE__, "/sub/.hidden", false},
      {__LINE__, "/sub/../.env", false},
      {__LINE__, "/./.env", false},
      {__LINE__, "/sub/./file", true},
      {__LINE__, "/.git/../sub/file", true},
      {__LINE__, "/a.b/c", true},
  };
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, get(c.target));
      EXPECT_EQ(a.code, c.served ? 200 : 404);
      if (!c.served) EXPECT_EQ(a.body, unknown("Get", c.target));
    }
  });
}

TEST(Routes, OtherSitesPagesAreRefusedButLinksToThePageOpenIt) {
  // What a browser sends when a page of another site loads an address of ours as a script.
  const Headers script = {{"Sec-Fetch-Site", "cross-site"},
                          {"Sec-Fetch-Mode", "no-cors"},
                          {"Sec-Fetch-Dest", "script"}};
  // A followed link: a navigation of the whole window. The frame below differs just in its
  // destination, and that alone gets it refused.
  const Headers link = {{"Sec-Fetch-Site", "cross-site"},
                        {"Sec-Fetch-Mode", "navigate"},
                        {"Sec-Fetch-Dest", "document"}};
  const Headers frame = {{"Sec-Fetch-Site", "cross-site"},
                         {"Sec-Fetch-Mode", "navigate"},
                         {"Sec-Fetch-Dest", "iframe"}};
  const Headers own = {{"Sec-Fetch-Site", "same-origin"},
                       {"Sec-Fetch-Mode", "no-cors"},
                       {"Sec-Fetch-Dest", "script"}};
  // Takes the request by value, so the shared ones, such as `options`, stay unchanged from case to
  // case.
  auto with = [](RawRequest r, const Headers& extra) {
    r.headers.insert(r.headers.end(), extra.begin(), extra.end());
    return r;
  };
  // A well-formed id that belongs to no task: the 403 must come before any lookup of the task.
  const std::string id = "00000000-0000-4000-8000-000000000000";
  RawRequest options = get("/v1/tasks");
  options.method = "OPTIONS";
  struct Case {
    int line;
    RawRequest request;
    // 0: refused as another site's.
    int code;
  };
  // The script cases run through the page, a file, each API route, a missing file and an unrouted
  // method, because the check stands ahead of routing. A link passes with GET but not with POST,
  // and "same-site" and "none" pass without a mode or destination.
  const Case cases[] = {
      {__LINE__, with(get("/"), script), 0},
      {__LINE__, with(get("/app.js"), script), 0},
      {__LINE__, with(get("/v1/models"), script), 0},
      {__LINE__, with(get("/v1/tasks"), script), 0},
      {__LINE__, with(get("/v1/task/" + id + "/events"), script), 0},
      {__LINE__, with(post_json("/v1/task", "{}"), script), 0},
      {__LINE__, with(post_json("/v1/task/" + id + "/message", "{}"), script), 0},
      {__LINE__, with(get("/missing"), script), 0},
      {__LINE__, with(options, script), 0},
      {__LINE__, with(get("/"), frame), 0},
      {__LINE__, with(post_json("/v1/task", "{}"), link), 0},
      {__LINE__, with(get("/"), link), 200},
      {__LINE__, with(get("/app.js"), link), 200},
      {__LINE__, with(get("/v1/tasks"), link), 200},
      {__LINE__, with(get("/app.js"), own), 200},
      {__LINE__, with(get("/"), {{"Sec-Fetch-Site", "same-site"}}), 200},
      {__LINE__, with(get("/"), {{"Sec-Fetch-Site", "none"}}), 200},
  };
  InProcessDaemon d;
  // Both files exist, so the cases that expect 200 have something to serve and the refused ones
  // would have had content to give away.
  d.tree.write("ui/index.html", "<p>page</p>");
  d.tree.write("ui/app.js", "const secret = 1;");
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, c.request);
      // All refusals must be identical, so that the answer does not depend on whether the path
      // exists.
      if (c.code == 0) {
        EXPECT_EQ(a.code, 403);
        EXPECT_EQ(a.reason, "Forbidden");
        EXPECT_EQ(a.headers, kJsonOnly);
        EXPECT_EQ(a.body, R"({"error":{"code":-1,"message":"Cross-site request not allowed"}})");
      } else {
        EXPECT_EQ(a.code, c.code);
      }
    }
  });
}

TEST(Routes, RefusalsOfHostOriginMediaTypeAndSize) {
  struct Case {
    int line;
    RawRequest request;
    int code;
    std::string reason;
    std::string message;
  };
  auto with = [](RawRequest r, Headers extra) {
    r.headers.insert(r.headers.end(), extra.begin(), extra.end());
    return r;
  };
  RawRequest foreign_host = get("/v1/tasks");
  // The foreign name is refused although it carries a port, and the message repeats the whole
  // value, port included.
  foreign_host.host = "evil.example:8090";
  RawRequest page_foreign_host = get("/");
  page_foreign_host.host = "evil.example";
  RawRequest no_host = get("/v1/models");
  // An empty host gives a request without the header, which has its own message instead of "Host
  // not allowed".
  no_host.host = "";
  RawRequest form = post_json("/v1/task", "name=a");
  // Replaces the whole header list, since appending would leave the JSON content type from
  // `post_json` in place.
  form.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  RawRequest plain = post_json("/v1/task/00000000-0000-4000-8000-000000000000/message", "{}");
  plain.headers = {{"Content-Type", "text/plain"}};
  RawRequest huge = post_json("/v1/task", "");
  // No body is sent, just a declared length one byte above the limit. The refusal must therefore
  // rest on the header, or the daemon would wait for bytes that never come.
  huge.body.reset();
  huge.headers.emplace_back("Content-Length",
                            std::to_string(internal::exposure::kMaxRequestBodyBytes + 1));
  const Case cases[] = {
      {__LINE__, foreign_host, 403, "Forbidden", "Host not allowed: evil.example:8090"},
      {__LINE__, page_foreign_host, 403, "Forbidden", "Host not allowed: evil.example"},
      {__LINE__, no_host, 403, "Forbidden", "Missing Host header"},
      {__LINE__, with(get("/v1/tasks"), {{"Origin", "http://evil.example"}}), 403, "Forbidden",
       "Origin not allowed: http://evil.example"},
      {__LINE__, with(post_json("/v1/task", "{}"), {{"Origin", "http://evil.example"}}), 403,
       "Forbidden", "Origin not allowed: http://evil.example"},
      {__LINE__,
       with(get("/v1/task/00000000-0000-4000-8000-000000000000/events"),
            {{"Origin", "http://localhost:1"}}),
       403, "Forbidden", "Origin not allowed: http://localhost:1"},
      {__LINE__, form, 415, "UnsupportedMediaType", "Expected Content-Type: application/json"},
      {__LINE__, plain, 415, "UnsupportedMediaType", "Expected Content-Type: application/json"},
      {__LINE__, huge, 413, "PayloadTooLarge", "Request body too large"},
  };
  InProcessDaemon d;
  d.tree.write("ui/app.js", "js");
  d.run([&](int port, Daemon&) -> Async<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.line);
      Answer a = co_await exchange(port, c.request);
      EXPECT_EQ(a.code, c.code);
      EXPECT_EQ(a.reason, c.reason);
      EXPECT_EQ(a.headers, kJsonOnly);
      EXPECT_EQ(a.body, R"({"error":{"code":-1,"message":")" + c.message + R"("}})");
    }
    // Files of the page may be fetched with any Origin: scripts and styles send one.
    Answer script = co_await exchange(port, with(get("/app.js"), {{"Origin", "null"}}));
    // "null" is an Origin that belongs to no site. It passes because the file route does not check
    // the header, while the listing below does.
    EXPECT_EQ(script.code, 200);
    // The daemon's own page passes.
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    // The port is known just inside the run, so this origin is built here and not in the table.
    Answer listing = co_await exchange(port, with(get("/v1/tasks"), {{"Origin", own}}));
    EXPECT_EQ(listing.code, 200);
  });
  // Refused before its body was read: no creation got as far as printing it.
  EXPECT_FALSE(d.printed_prefix("[DEBUG] Request body bytes: "));
}

TEST(Routes, OneConnectionServesRequestAfterRequest) {
  InProcessDaemon d;
  d.run([&](int port, Daemon&) -> Async<void> {
    async::socket::TcpPtr conn = co_await test::connect_to(port);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    // Both requests go out in one write, so the second is already waiting while the first is
    // answered. It carries "Connection: close", without which `read_to_end` would wait on an idle
    // connection.
    co_await conn->write("GET /v1/tasks HTTP/1.1\r\n" + host + "\r\nGET /v1/nothing HTTP/1.1\r\n" +
                         host + "Connection: close\r\n\r\n");
    std::string all = co_await test::read_to_end(*conn);
    conn->close();
    // The bodies differ, so finding both the empty list and the 404 in one stream proves that two
    // answers came over this connection.
    EXPECT_NE(all.find("{\"tasks\":[]}"), std::string::npos);
    EXPECT_NE(all.find("HTTP/1.1 404 NotFound"), std::string::npos);
  });
  EXPECT_TRUE(d.printed("[INFO] Received request: Get /v1/tasks"));
  EXPECT_TRUE(d.printed("[INFO] Received request: Get /v1/nothing"));
}

// A target with a control character could forge a printed line: it is refused before anything
// of it is printed.
TEST(Routes, ControlCharactersInPrintedPathsAreEscaped) {
  InProcessDaemon d;
  Answer refused;
  d.run([&](int port, Daemon&) -> Async<void> {
    // The target holds a raw escape character that begins a terminal sequence, which would act on
    // a terminal if it were printed as it is.
    refused = co_await exchange(port, get("/a\x1b[2Jb"));
  });
  // The answer is 400 and not 404, so the request was turned down before routing could look at its
  // path.
  EXPECT_EQ(refused.code, 400);
  EXPECT_FALSE(d.printed_prefix("[INFO] Received request: ")) << d.lines.front();
}

}  // namespace
}  // namespace tavik::cmd::daemon
