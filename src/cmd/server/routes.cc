/*
 * Picks the answer for a request by its method and exact target, behind checks made by one shared
 * front door. `connection_handler` passes each request to `handle_request`, which lets the door
 * serve it with `Routes::handle` as the routing step. A route either writes its answer or throws,
 * and the error travels back up through that call. Chat messages leave through the context's queue
 * and events come from its log, so both pointers must be set before those routes are asked.
 */
#include "cmd/server/routes.h"

#include <optional>
#include <utility>

#include "cmd/server/modules.h"
#include "cmd/server/progress.h"
#include "cmd/server/request_body.h"
#include "core/json/decode_error.h"
#include "internal/exposure/exposure.h"

namespace tavik::cmd::server {

namespace exposure = internal::exposure;
namespace http = async::http;
using core::json::Json;

namespace {

std::string unknown_endpoint_body(const http::Request& request) {
  return unknown_endpoint(request.path).body();
}

std::string not_json_message(const std::string* type) {
  return "Unsupported Content-Type: " + (type ? *type : std::string("(none)")) +
         "; expected application/json";
}

async::Async<void> post_message(http::ServerConnection& connection, MessageQueue& messages) {
  const Json body = co_await read_json_body(connection);
  // The object test comes first, so `[]` and `42` get the same answer as an object without the
  // field.
  if (!body.is_object() || !body.contains("message")) {
    throw error_answer(400, "BadRequest", "Missing 'message' field in request body");
  }
  // Declared outside the `try`, which covers the decoding alone; an error while answering is not
  // reported as a bad message.
  std::optional<openai::ChatCompletionMessageParam> message;
  try {
    message = openai::ChatCompletionMessageParam::from_json(body["message"]);
  } catch (const core::json::JsonDecodeError& e) {
    throw error_answer(400, "BadRequest", "Invalid 'message' field: " + e.to_string());
  }
  // Queued only once decoded, and before the answer is written: a client that leaves during the
  // answer has still posted its message.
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

const internal::front_door::Door& door() {
  namespace front_door = internal::front_door;
  // Built on the first call and shared by the later ones.
  static const front_door::Door door({
      .raise_as = front_door::raising<HttpError>,
      .print = [](const std::string& line) { print_line(line); },
      .unknown_endpoint_body = unknown_endpoint_body,
      .missing_host = front_door::MissingHost::Allowed,
      .not_json_message = not_json_message,
      .too_large_message =
          "Request body larger than " + std::to_string(exposure::kMaxRequestBodyBytes) + " bytes",
      .shown_targets = front_door::ShownTargets::Whole,
      .start_lines = front_door::StartLines::AfterListening,
  });
  return door;
}

async::Async<async::io::Bytes> html_read_file(std::string path) {
  return internal::front_door::read_file(internal::front_door::raising<HttpError>, std::move(path));
}

// `files` reads the member `context`, because `context_` has been moved from by then. This relies
// on `context` being declared before `files`.
Routes::Routes(ServerContext context_, int port_)
    : context(std::move(context_)),
      port(port_),
      files(std::make_shared<internal::front_door::StaticFiles>(
          context.static_root, internal::front_door::SecondSlash::Skipped, html_read_file)) {}

async::Async<void> Routes::handle(http::ServerConnection& connection,
                                  const http::Request& request) const {
  // Both checks run before the method or target is looked at, so a refused request gets 403 even
  // where the target is unknown.
  door().check_host(request);
  door().check_fetch_site(request);
  const std::string& target = request.path;
  switch (request.method) {
    case http::RequestMethod::Options:
      door().check_origin(request, port);
      co_await connection.send_response(204, "No Content");
      co_await connection.end_response();
      co_return;
    case http::RequestMethod::Get:
      if (target == "/") {
        co_await files->page(door(), connection, request);
      } else if (target == "/v1/events") {
        door().check_origin(request, port);
        co_await connection.send_response(200, "OK", {{"Content-Type", "text/event-stream"}});
        // The head goes out now, so a client knows the stream is open before the first event.
        co_await connection.flush();
        co_await event_stream(connection, *context.log);
      } else if (target == "/v1/tarrow/modules") {
        door().check_origin(request, port);
        co_await serve_module_list(connection);
      } else if (!target.empty() && target.front() == '/') {
        // Targets that match no route above also land here: `GET /v1/message` and `/v1/events?x=1`
        // are looked up as files.
        co_await files->file(door(), connection, request);
      } else {
        throw unknown_endpoint(target);
      }
      co_return;
    case http::RequestMethod::Post:
      if (target == "/v1/message") {
        door().check_origin(request, port);
        door().check_json_body(request);
        co_await post_message(connection, *context.messages);
      } else if (target == "/v1/tarrow/publish") {
        door().check_origin(request, port);
        // Checked before the body is read, so a wrong type is refused without parsing.
        door().check_json_body(request);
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

// `routes` is taken by value so that the coroutine's frame keeps the object alive until the
// request is served. The lambda may capture it by reference because it is awaited here.
async::Async<void> handle_request(std::shared_ptr<const Routes> routes,
                                  http::ServerConnection& connection, http::Request& request) {
  co_await door().serve(
      connection, request,
      [&routes](http::ServerConnection& c, http::Request& r) { return routes->handle(c, r); });
}

}  // namespace

http::RequestHandler connection_handler(std::shared_ptr<const Routes> routes) {
  return [routes = std::move(routes)](http::ServerConnection& connection, http::Request& request) {
    return handle_request(routes, connection, request);
  };
}

}  // namespace tavik::cmd::server
