// The request step, routing, the listings, the page and static files.
#include <string>
#include <utility>
#include <vector>

#include "cmd/daemon/handler.h"
#include "cmd/daemon/print.h"
#include "core/json/write.h"

namespace tavik::cmd::daemon {

namespace {

using async::Async;
using async::http::HeaderMap;
using async::http::Request;
using async::http::RequestMethod;
using async::http::ServerConnection;
namespace front_door = internal::front_door;
using front_door::error_body;

// The path appears as received, query included, in both the message and the metadata, whose
// `method` is the enum's printed name such as "Get".
std::string unknown_endpoint_body(const Request& request) {
  core::json::Json metadata = core::json::Json::object();
  metadata["method"] = std::string(async::http::output(request.method));
  metadata["path"] = request.path;
  return front_door::compact(error_body("Unknown endpoint: " + request.path, std::move(metadata)));
}

// The argument is ignored: a refused body gets the same text whatever it holds.
std::string not_json_message(const std::string*) {
  return "Expected Content-Type: application/json";
}

// Holds `body` by reference across its suspensions, so a caller must await it while the value
// lives, as both listings do. Once the head is sent, a failure can no longer become an error
// answer.
Async<void> send_json(ServerConnection& conn, const core::json::Json& body) {
  co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "application/json"}});
  co_await conn.write(core::json::write(body));
  co_await conn.end_response();
}

// The daemon's settings of the front door, with `print` for its lines.
front_door::Door daemon_door(Print print) {
  // `raising<HttpError>` makes the door's refusals the type that the request loop turns into
  // answers; another error type would end the connection unanswered.
  return front_door::Door({
      .raise_as = front_door::raising<HttpError>,
      .print = std::move(print),
      .unknown_endpoint_body = unknown_endpoint_body,
      .missing_host = front_door::MissingHost::Refused,
      .not_json_message = not_json_message,
      .too_large_message = "Request body too large",
      .shown_targets = front_door::ShownTargets::Cut,
      .start_lines = front_door::StartLines::BeforeListening,
  });
}

}  // namespace

// Keeps empty segments, so the result has at least one entry and a trailing slash counts:
// "/v1/tasks" gives "", "v1", "tasks", and "/v1/tasks/" gives a fourth, empty one. Nothing is
// decoded.
std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> segments;
  while (true) {
    const std::size_t slash = text.find('/');
    segments.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    text.remove_prefix(slash + 1);
  }
}

// With `raising<HttpError>` a missing index page is answered with a 404 instead of dropping the
// connection.
Async<async::io::Bytes> html_read_file(std::string file) {
  return front_door::read_file(front_door::raising<HttpError>, std::move(file));
}

// The door's printer captures `daemon` by reference, so the daemon must outlive this handler.
Handler::Handler(Daemon& daemon, std::string serve_directory, std::string exec_path,
                 async::TaskGroup<void>& main_group)
    : daemon_(daemon),
      exec_path_(std::move(exec_path)),
      main_group_(main_group),
      door_(daemon_door([&daemon](const std::string& line) { daemon.print(line); })),
      files_(std::move(serve_directory), front_door::SecondSlash::Refused, html_read_file) {}

// The door runs its own steps around `handle_request`; the callback captures `this`, so the
// handler must live until the returned task has finished.
Async<void> Handler::serve_request(ServerConnection& conn, Request& request) {
  return door_.serve(conn, request,
                     [this](ServerConnection& c, Request& r) { return handle_request(r, c); });
}

Async<void> Handler::handle_request(Request& request, ServerConnection& conn) {
  const std::vector<std::string> segments = split_path(request.path);
  // Printed before the checks below, so a request they refuse still leaves this line. The list is
  // quoted first and then cut.
  daemon_.print("[DEBUG] Handling request paths: " + shown(list_text(segments)));
  // These two checks come before any routing and therefore also cover the page, the static files
  // and unknown paths.
  door_.check_host(request);
  door_.check_fetch_site(request);
  const std::size_t n = segments.size();
  // False for a target such as "*", which has no leading slash; it then skips the file route and
  // ends as an unknown endpoint.
  const bool rooted = !segments.empty() && segments[0].empty();
  // Matches the whole path by segment, with a null pointer standing for any one segment, even an
  // empty one. Comparing the counts first keeps `segments[i]` within bounds.
  auto is = [&](std::initializer_list<const char*> want) {
    if (n != want.size()) return false;
    std::size_t i = 0;
    for (const char* w : want) {
      if (w != nullptr && segments[i] != w) return false;
      ++i;
    }
    return true;
  };
  if (request.method == RequestMethod::Get) {
    // The page and the files skip `check_origin`, because browsers send an Origin with some script
    // and style requests.
    if (is({"", ""})) co_return co_await files_.page(door_, conn, request);
    if (is({"", "v1", "models"})) {
      door_.check_origin(request, own_port);
      co_return co_await model_list(conn);
    }
    if (is({"", "v1", "tasks"})) {
      door_.check_origin(request, own_port);
      co_return co_await task_list(conn);
    }
    if (is({"", "v1", "task", nullptr, "events"})) {
      door_.check_origin(request, own_port);
      co_return co_await relay_events(request, segments[3], conn);
    }
    // Must stay after the API routes, since it takes every remaining rooted GET. A mistyped API
    // path such as "/v1/tasks/" is therefore looked up as a file.
    if (rooted) co_return co_await files_.file(door_, conn, request);
  } else if (request.method == RequestMethod::Post) {
    if (is({"", "v1", "task"})) {
      door_.check_origin(request, own_port);
      // Both checks come before the task is created, so a refused request starts nothing.
      door_.check_json_body(request);
      co_return co_await create_task(conn);
    }
    if (is({"", "v1", "task", nullptr, "message"})) {
      door_.check_origin(request, own_port);
      door_.check_json_body(request);
      co_return co_await relay_message(request, segments[3], conn);
    }
  }
  // A foreign origin is refused here before the path is judged, so it gets a 403 and not the 404.
  door_.check_origin(request, own_port);
  door_.unknown_endpoint(request);
}

Async<void> Handler::model_list(ServerConnection& conn) {
  core::json::Json models = core::json::Json::array();
  for (const model::Model& m : daemon_.loader().models()) {
    core::json::Json entry = core::json::Json::object();
    entry["name"] = m.name;
    models.push_back(std::move(entry));
  }
  core::json::Json body = core::json::Json::object();
  body["models"] = std::move(models);
  co_await send_json(conn, body);
}

Async<void> Handler::task_list(ServerConnection& conn) {
  core::json::Json tasks = core::json::Json::array();
  // The listing is complete before the first suspension, so sending works on its own value and not
  // on the live tasks.
  for (const Server& task : daemon_.tasks_by_cwd()) tasks.push_back(task.to_json());
  core::json::Json body = core::json::Json::object();
  body["tasks"] = std::move(tasks);
  co_await send_json(conn, body);
}

}  // namespace tavik::cmd::daemon
