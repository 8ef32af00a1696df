// The request step, routing, the listings, the page and static files.
#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "async/cancelled.h"
#include "async/fs/file.h"
#include "async/http/body_too_large.h"
#include "async/os_error/os_error.h"
#include "cmd/daemon/guard.h"
#include "cmd/daemon/handler.h"
#include "cmd/daemon/http_error.h"
#include "cmd/daemon/print.h"
#include "core/json/write.h"
#include "internal/exposure/exposure.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::cmd::daemon {

namespace {

using async::Async;
using async::http::HeaderMap;
using async::http::Request;
using async::http::RequestMethod;
using async::http::ServerConnection;
namespace path = internal::path;
namespace exposure = internal::exposure;

HttpError unknown_endpoint(const Request& request) {
  core::json::Json metadata = core::json::Json::object();
  metadata["method"] = std::string(async::http::output(request.method));
  metadata["path"] = request.path;
  return json_error(404, "NotFound",
                    error_body("Unknown endpoint: " + request.path, std::move(metadata)));
}

std::string content_type(std::string_view ext) {
  if (ext == ".html") return "text/html";
  if (ext == ".js") return "application/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".gif") return "image/gif";
  return "application/octet-stream";
}

// The real path of a candidate that may be read for a request: inside the serve directory
// by its text and by its real path (a link may not lead out), and naming no hidden component
// below it. None otherwise, also when any check fails.
Async<std::optional<std::string>> contained(std::string serve_directory, std::string candidate) {
  try {
    // By text first (a ".." that climbs out, a "//" that makes the rest absolute), then by the
    // real paths, links resolved.
    const std::string root = path::resolve(serve_directory);
    const std::string text = path::resolve(candidate);
    if (!exposure::lies_within(text, root)) co_return std::nullopt;
    const std::size_t below = root.ends_with('/') ? root.size() : root.size() + 1;
    if (exposure::names_hidden(std::string_view(text).substr(std::min(text.size(), below)))) {
      co_return std::nullopt;
    }
    std::string real_root = co_await internal::fsx::resolve(serve_directory);
    std::string real = co_await internal::fsx::resolve(candidate);
    if (!exposure::lies_within(real, real_root)) co_return std::nullopt;
    co_return real;
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
  }
  co_return std::nullopt;
}

// A contained candidate that is a regular file.
Async<std::optional<std::string>> servable(std::string serve_directory, std::string candidate) {
  std::optional<std::string> real = co_await contained(serve_directory, candidate);
  try {
    if (real && co_await internal::fsx::exists_as_file(*real)) co_return real;
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
  }
  co_return std::nullopt;
}

// "Content-Type" with the type, then what every file and page carries.
HeaderMap file_headers(const std::string& type) {
  HeaderMap headers{{"Content-Type", type}};
  for (const auto& [name, value] : exposure::kFileHeaders) {
    headers.set(std::string(name), std::string(value));
  }
  return headers;
}

Async<void> send_json(ServerConnection& conn, const core::json::Json& body) {
  co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "application/json"}});
  co_await conn.write(core::json::write(body));
  co_await conn.end_response();
}

}  // namespace

std::vector<std::string> split_path(std::string_view text) {
  std::vector<std::string> segments;
  while (true) {
    const std::size_t slash = text.find('/');
    segments.emplace_back(text.substr(0, slash));
    if (slash == std::string_view::npos) return segments;
    text.remove_prefix(slash + 1);
  }
}

Async<std::string> html_read_file(std::string file) {
  try {
    co_return (co_await async::fs::read_file(file)).to_bytes().str();
  } catch (const async::OSError& e) {
    if (!e.is_ENOENT()) throw;
  }
  throw HttpError(404, "NotFound", "<h1>404 Not Found</h1>");
}

async::http::ServerLimits server_limits() {
  async::http::ServerLimits limits;
  limits.max_body_bytes = internal::exposure::kMaxRequestBodyBytes;
  return limits;
}

Handler::Handler(Daemon& daemon, std::string serve_directory, std::string exec_path,
                 async::TaskGroup<void>& main_group)
    : daemon_(daemon),
      serve_directory_(std::move(serve_directory)),
      exec_path_(std::move(exec_path)),
      main_group_(main_group) {}

Async<void> Handler::serve_request(ServerConnection& conn, Request& request) {
  daemon_.print("[INFO] Received request: " + std::string(async::http::output(request.method)) +
                " " + shown(request.path));
  std::optional<HttpError> answer;
  try {
    co_await handle_request(request, conn);
  } catch (const HttpError& e) {
    answer = e;
  } catch (const async::http::BodyTooLarge&) {
    answer = json_error(413, "PayloadTooLarge", error_body("Request body too large"));
  }
  if (!answer) co_return;
  // A refusal after the head was sent cannot be answered any more: the connection ends.
  if (conn.response_started()) throw *answer;
  co_await conn.send_response(answer->code(), answer->reason(),
                              HeaderMap{{"Content-Type", "application/json"}});
  co_await conn.write(answer->body());
  co_await conn.end_response();
}

Async<void> Handler::handle_request(Request& request, ServerConnection& conn) {
  const std::vector<std::string> segments = split_path(request.path);
  daemon_.print("[DEBUG] Handling request paths: " + shown(list_text(segments)));
  check_host(request);
  check_fetch_site(request);
  const std::size_t n = segments.size();
  const bool rooted = !segments.empty() && segments[0].empty();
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
    if (is({"", ""})) co_return co_await index_page(request, conn);
    if (is({"", "v1", "models"})) {
      check_origin(request, own_port);
      co_return co_await model_list(conn);
    }
    if (is({"", "v1", "tasks"})) {
      check_origin(request, own_port);
      co_return co_await task_list(conn);
    }
    if (is({"", "v1", "task", nullptr, "events"})) {
      check_origin(request, own_port);
      co_return co_await relay_events(request, segments[3], conn);
    }
    if (rooted) co_return co_await static_file(request, segments, conn);
  } else if (request.method == RequestMethod::Post) {
    if (is({"", "v1", "task"})) {
      check_origin(request, own_port);
      check_json_body(request);
      co_return co_await create_task(conn);
    }
    if (is({"", "v1", "task", nullptr, "message"})) {
      check_origin(request, own_port);
      check_json_body(request);
      co_return co_await relay_message(request, segments[3], conn);
    }
  }
  check_origin(request, own_port);
  throw unknown_endpoint(request);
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
  for (const Server& task : daemon_.tasks_by_cwd()) tasks.push_back(task.to_json());
  core::json::Json body = core::json::Json::object();
  body["tasks"] = std::move(tasks);
  co_await send_json(conn, body);
}

Async<void> Handler::index_page(const Request& request, ServerConnection& conn) {
  const std::string file = path::join(serve_directory_, "index.html");
  std::optional<std::string> real = co_await contained(serve_directory_, file);
  if (!real) {
    // Gone is the page's own 404; a page that leads out of the serve directory is none of ours.
    if (!co_await internal::fsx::exists(file)) {
      throw HttpError(404, "NotFound", "<h1>404 Not Found</h1>");
    }
    throw unknown_endpoint(request);
  }
  std::string bytes = co_await html_read_file(*real);
  co_await conn.send_response(200, "OK", file_headers("text/html"));
  co_await conn.write(std::move(bytes));
  co_await conn.end_response();
}

Async<void> Handler::static_file(const Request& request, const std::vector<std::string>& segments,
                                 ServerConnection& conn) {
  std::string relative;
  for (std::size_t i = 1; i < segments.size(); ++i) {
    if (i > 1) relative += '/';
    relative += segments[i];
  }
  const std::string candidate = path::join(serve_directory_, relative);
  std::optional<std::string> real = co_await servable(serve_directory_, candidate);
  if (!real) throw unknown_endpoint(request);
  const std::string type = content_type(path::ext(candidate));
  daemon_.print("[DEBUG] Serving static file: " + shown(candidate));
  std::string bytes = co_await html_read_file(*real);
  co_await conn.send_response(200, "OK", file_headers(type));
  co_await conn.write(std::move(bytes));
  co_await conn.end_response();
}

}  // namespace tavik::cmd::daemon
