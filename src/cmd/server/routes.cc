#include "cmd/server/routes.h"

#include <optional>
#include <utility>

#include "cmd/server/modules.h"
#include "cmd/server/progress.h"
#include "cmd/server/request_body.h"
#include "cmd/server/static_files.h"
#include "core/json/decode_error.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::server {

namespace exposure = internal::exposure;
namespace http = async::http;
using core::json::Json;

namespace {

void check_host(const http::Request& request) {
  const std::string* host = request.headers.get("host");
  if (host && !exposure::host_allowed(*host)) {
    throw error_answer(403, "Forbidden", "Host not allowed: " + *host);
  }
}

void check_fetch_site(const http::Request& request) {
  if (!exposure::fetch_allowed(request))
    throw error_answer(403, "Forbidden", std::string(exposure::kCrossSiteRefused));
}

void check_origin(const http::Request& request, int port) {
  const std::string* origin = request.headers.get("origin");
  if (origin && !exposure::origin_allowed(*origin, port)) {
    throw error_answer(403, "Forbidden", "Origin not allowed: " + *origin);
  }
}

void check_json_body(const http::Request& request) {
  const std::string* type = request.headers.get("content-type");
  if (!type || !exposure::is_json_content_type(*type)) {
    throw error_answer(415, "UnsupportedMediaType",
                       "Unsupported Content-Type: " + (type ? *type : std::string("(none)")) +
                           "; expected application/json");
  }
}

async::Async<void> post_message(http::ServerConnection& connection, MessageQueue& messages) {
  const Json body = co_await read_json_body(connection);
  if (!body.is_object() || !body.contains("message")) {
    throw error_answer(400, "BadRequest", "Missing 'message' field in request body");
  }
  std::optional<openai::ChatCompletionMessageParam> message;
  try {
    message = openai::ChatCompletionMessageParam::from_json(body["message"]);
  } catch (const core::json::JsonDecodeError& e) {
    throw error_answer(400, "BadRequest", "Invalid 'message' field: " + e.to_string());
  }
  messages.put(std::move(*message));
  co_await connection.send_response(200, "OK", json_headers());
  co_await connection.write(Json::object());
  co_await connection.end_response();
}

}  // namespace

HttpError unknown_endpoint(std::string_view target) {
  return error_answer(404, "NotFound", "Unknown endpoint: " + std::string(target));
}

http::HeaderMap json_headers() {
  return {{"Content-Type", "application/json"}};
}

async::Async<void> Routes::handle(http::ServerConnection& connection,
                                  const http::Request& request) const {
  check_host(request);
  check_fetch_site(request);
  const std::string& target = request.path;
  switch (request.method) {
    case http::RequestMethod::Options:
      check_origin(request, port);
      co_await connection.send_response(204, "No Content");
      co_await connection.end_response();
      co_return;
    case http::RequestMethod::Get:
      if (target == "/") {
        co_await serve_index(connection, context.static_root);
      } else if (target == "/v1/events") {
        check_origin(request, port);
        co_await connection.send_response(200, "OK", {{"Content-Type", "text/event-stream"}});
        // The head goes out now, so a client knows the stream is open before the first event.
        co_await connection.flush();
        co_await event_stream(connection, *context.log);
      } else if (target == "/v1/tarrow/modules") {
        check_origin(request, port);
        co_await serve_module_list(connection);
      } else if (!target.empty() && target.front() == '/') {
        co_await serve_static(connection, context.static_root, target);
      } else {
        throw unknown_endpoint(target);
      }
      co_return;
    case http::RequestMethod::Post:
      if (target == "/v1/message") {
        check_origin(request, port);
        check_json_body(request);
        co_await post_message(connection, *context.messages);
      } else if (target == "/v1/tarrow/publish") {
        check_origin(request, port);
        check_json_body(request);
        const Json body = co_await read_json_body(connection);
        co_await serve_publish(connection, body);
      } else {
        throw unknown_endpoint(target);
      }
      co_return;
    default:
      throw unknown_endpoint(target);
  }
}

namespace {

async::Async<void> handle_request(std::shared_ptr<const Routes> routes,
                                  http::ServerConnection& connection, http::Request& request) {
  print_line("[INFO] Received request: " + std::string(http::output(request.method)) + " " +
             request.path);
  std::optional<HttpError> failure;
  try {
    co_await routes->handle(connection, request);
  } catch (const HttpError& e) {
    failure = e;
  }
  if (!failure) co_return;
  // A route raises before it answers; should one not, the connection cannot carry a second
  // head, and ends.
  if (connection.response_started()) throw *failure;
  co_await connection.send_response(failure->code(), failure->reason(), json_headers());
  co_await connection.write(failure->body());
  co_await connection.end_response();
}

}  // namespace

http::RequestHandler connection_handler(std::shared_ptr<const Routes> routes) {
  return [routes = std::move(routes)](http::ServerConnection& connection, http::Request& request) {
    return handle_request(routes, connection, request);
  };
}

}  // namespace tavik::cmd::server
