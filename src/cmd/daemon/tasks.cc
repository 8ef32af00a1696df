// Task creation and the relays of a task's messages and events to its server.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/cancelled.h"
#include "async/http/perform_request.h"
#include "async/io/bytes.h"
#include "async/os_error/os_error.h"
#include "async/sleep.h"
#include "async/socket/addr.h"
#include "async/socket/tcp.h"
#include "async/try_await.h"
#include "cmd/daemon/exit_watcher.h"
#include "cmd/daemon/handler.h"
#include "cmd/daemon/ports.h"
#include "cmd/daemon/print.h"
#include "cmd/daemon/server_output.h"
#include "core/error_forms.h"
#include "core/json/parse.h"
#include "core/json/parse_error.h"
#include "core/json/write.h"
#include "core/utf8.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"
#include "internal/uuid/parse.h"
#include "tavik/model_not_configured.h"

namespace tavik::cmd::daemon {

namespace {

using internal::front_door::error_body;

using async::Async;
using async::http::HeaderMap;
using async::http::Request;
using async::http::ServerConnection;
using core::json::Json;

// A task's server, as the relays address it.
constexpr const char* kMessageUrl = "http://127.0.0.1/v1/message";
constexpr const char* kEventsUrl = "http://127.0.0.1/v1/events";

HttpError bad_request(std::string text) {
  return text_error(400, "Bad Request", std::move(text));
}

HttpError invalid_cwd(const std::string& text) {
  return json_error(400, "BadRequest", error_body("Invalid cwd: " + text));
}

// The canonical path of an existing directory given by its absolute path. Two texts for one
// directory (a trailing slash, a link) are one task: two agents on one project would write
// its files and its todo list at the same time.
Async<std::string> canonical_directory(std::string text) {
  if (!internal::path::is_absolute(text) || text.find('\0') != std::string::npos) {
    throw invalid_cwd(text);
  }
  std::optional<std::string> real;
  try {
    std::string resolved = co_await internal::fsx::resolve(text);
    if (co_await internal::fsx::kind(resolved) == internal::fsx::FileKind::Directory) {
      real = std::move(resolved);
    }
  } catch (...) {
    if (async::is_cancelled_error(std::current_exception())) throw;
  }
  if (!real) throw invalid_cwd(text);
  co_return *real;
}

std::string* string_field(Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  return it->get_ptr<std::string*>();
}

// The headers a relay passes on to the task's server: what the body is and what the browser
// takes. Nothing else: the client writes its own Host and framing (a forwarded "host" or
// "content-length" would contradict them), and the browser's cookies, credentials and origin
// are not the server's business.
HeaderMap relay_headers(const Request& request) {
  HeaderMap headers;
  if (const std::string* type = request.headers.get("content-type")) {
    headers.set("Content-Type", *type);
  }
  if (const std::string* accept = request.headers.get("accept")) headers.set("Accept", *accept);
  return headers;
}

bool is_refused(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const async::OSError& e) {
    return e.errnum() == ECONNREFUSED;
  } catch (...) {
    return false;
  }
}

}  // namespace

Async<void> Handler::create_task(ServerConnection& conn) {
  std::string bytes = (co_await conn.read_all()).to_bytes().str();
  daemon_.print("[DEBUG] Request body bytes: " + shown_bytes(bytes));
  const std::size_t valid = core::utf8::valid_prefix(bytes);
  if (valid != bytes.size()) {
    throw bad_request("Invalid UTF-8 in request body: " +
                      async::io::bytes_literal(bytes.substr(valid)));
  }
  daemon_.print("[DEBUG] Request body text: " + shown(bytes));
  Json json;
  try {
    json = core::json::parse_text(bytes);
  } catch (const core::json::ParseError& e) {
    throw bad_request("Invalid JSON in request body: " + e.to_string());
  }
  const core::json::TextHead pretty = core::json::write_pretty_head(json, kShownBytes);
  daemon_.print("[DEBUG] Request body JSON: " + shown_lines(pretty.head, pretty.size));
  std::string* name_field = json.is_object() ? string_field(json, "name") : nullptr;
  std::string* model_field = json.is_object() ? string_field(json, "model") : nullptr;
  std::string* cwd_field = json.is_object() ? string_field(json, "cwd") : nullptr;
  if (!name_field || !model_field || !cwd_field) {
    throw bad_request("Missing required fields in request body");
  }
  // The fields are taken out and the body let go: a body can be megabytes, and the task
  // keeps its name.
  std::string name = std::move(*name_field);
  std::string model = std::move(*model_field);
  const std::string cwd_text = std::move(*cwd_field);
  json = nullptr;
  std::string().swap(bytes);
  std::string cwd = co_await canonical_directory(cwd_text);
  // The creation runs in the main group, so that a request that goes away meanwhile cannot
  // leave a started server unregistered and unwatched.
  // A daemon that is stopping takes no new work; the request goes unanswered.
  if (main_group_.state() != async::GroupState::Running) async::raise_cancelled();
  async::Task<std::shared_ptr<const Server>> creation = main_group_.spawn(
      [this, name = std::move(name), model = std::move(model), cwd = std::move(cwd)]() mutable {
        return start_task(std::move(name), std::move(model), std::move(cwd));
      },
      /*no_wait=*/false, /*allow_failure=*/true);
  const std::shared_ptr<const Server> task = co_await creation.wait();
  Json answer = Json::object();
  answer["task"] = task->to_json();
  co_await conn.send_response(201, "Created");
  co_await conn.write(async::io::Bytes(core::json::write(answer)));
  co_await conn.flush();
  co_await conn.end_response();
}

Async<std::shared_ptr<const Server>> Handler::start_task(std::string name, std::string model,
                                                         std::string cwd) {
  co_await daemon_.wait_for_creation(cwd);
  if (const Server* existing = daemon_.tasks_by_cwd().find(cwd)) {
    Json body = Json::object();
    body["task"] = existing->to_json();
    throw json_error(409, "Conflict", body);
  }
  // A server asked for a model that nobody can give it would only end at once.
  const std::vector<model::Model>& models = daemon_.loader().models();
  if (std::none_of(models.begin(), models.end(),
                   [&](const model::Model& m) { return m.name == model; })) {
    throw json_error(400, "Bad Request", error_body(ModelNotConfigured().to_string()));
  }
  daemon_.reserve(cwd);
  std::optional<std::int32_t> port;
  std::optional<internal::spawn::Process> started;
  auto output =
      std::make_shared<ServerOutput>([this](const std::string& line) { daemon_.print(line); });
  std::optional<int> exited;
  std::exception_ptr failure;
  try {
    port = find_available_port(
        first_task_port, [this](std::int32_t p) { return daemon_.port_taken(p); },
        [this](const std::string& line) { daemon_.print(line); });
    daemon_.reserve_port(*port);
    daemon_.print("[INFO] Spawning task '" + shown(name) + "' at '" + shown(cwd) + "' on port " +
                  std::to_string(*port) + "...");
    daemon_.print("[DEBUG] Exec path: " + shown(exec_path_) + ", Model: " + shown(model));
    // Drawn before the start, so that no started server can be left without a task.
    const internal::uuid::Uuid id = daemon_.uuids().v4();
    // Its standard error stays the daemon's; what it prints on standard output passes through
    // the daemon, which keeps the last lines of it.
    started = co_await daemon_.manager().spawn(
        exec_path_, {"--model", model, "--port", std::to_string(*port)},
        internal::spawn::Redirect::Inherit{},
        internal::spawn::Redirect::Callback{[output](std::string_view bytes) {
          output->take(bytes);
        }},
        cwd);
    const internal::spawn::Process process = *started;
    daemon_.print("[INFO] Spawned task process with PID " + process.pid.output());
    // The daemon may have been told to stop while the server started: then there is nowhere
    // to watch it from.
    if (main_group_.state() != async::GroupState::Running) async::raise_cancelled();
    Server task{id, *port, std::move(name), cwd};
    main_group_.spawn_bg([this, task, process]() { return watch_exit(daemon_, task, process); },
                         /*no_wait=*/false, /*allow_failure=*/true);
    exited = co_await wait_until_listening(process, *output, *port);
    if (!exited) {
      // Registered without a suspension since the server was last seen running: should it have
      // ended meanwhile, its watcher takes the task out again.
      daemon_.register_task(task);
      daemon_.release(cwd, port);
      co_return std::make_shared<const Server>(std::move(task));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  daemon_.release(cwd, port);
  // A creation cut short ends the server it started.
  if (failure && started) started->stop();
  if (exited) {
    std::string message = "Task server exited with code " + std::to_string(*exited);
    const std::string lines = output->last_lines();
    if (!lines.empty()) message += " after printing:\n" + lines;
    throw json_error(500, "InternalServerError", error_body(message));
  }
  if (async::is_cancelled_error(failure)) std::rethrow_exception(failure);
  // The server could not be started (no port, no program, no directory): this request fails,
  // the daemon and its other tasks go on.
  throw json_error(500, "InternalServerError", error_body(core::error_text(failure)));
}

Async<std::optional<int>> Handler::wait_until_listening(const internal::spawn::Process& process,
                                                        const ServerOutput& output, int port) {
  const auto now = []() {
    return std::chrono::steady_clock::now();
  };
  const auto deadline = now() + std::chrono::milliseconds(start_wait_ms);
  const async::socket::Addr addr = async::socket::Addr::parse("127.0.0.1:" + std::to_string(port));
  while (true) {
    if (*process.exit_status) {
      // What it printed last may still be on its way through the pipe.
      const auto printed = now() + std::chrono::milliseconds(kOutputEndWaitMs);
      while (!output.ended() && now() < printed) co_await async::sleep(kStartPollMs);
      co_return *process.exit_status;
    }
    std::optional<int> refused;
    try {
      async::socket::TcpPtr probe = co_await async::socket::Tcp::connect(addr);
      probe->close();
    } catch (const async::OSError& e) {
      refused = e.errnum();
    }
    // Connected: it listens. Refused for another reason than that nobody listens yet: the
    // relays will say so.
    if (!refused || *refused != ECONNREFUSED || now() >= deadline) co_return std::nullopt;
    co_await async::sleep(kStartPollMs);
  }
}

Async<Server> Handler::find_task(std::string id_text) {
  internal::uuid::Uuid id;
  try {
    id = internal::uuid::parse(id_text);
  } catch (const internal::uuid::ParseError&) {
    throw json_error(400, "Bad Request", error_body("Invalid UUID: " + id_text));
  }
  auto it = daemon_.tasks_by_id().find(id);
  if (it == daemon_.tasks_by_id().end()) {
    throw json_error(404, "Not Found", error_body("Task not found: " + id_text));
  }
  co_return it->second;
}

template <class F>
auto Handler::reach(const Server& task, F attempt) -> decltype(attempt()) {
  using Result = async::async_value_t<decltype(attempt())>;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(relay_retry_ms);
  while (true) {
    async::Outcome<Result> reached = co_await async::try_await(attempt());
    if (reached) co_return std::move(*reached);
    reached.rethrow_if_cancelled();
    // A server that does not accept yet is most likely still starting.
    if (!is_refused(reached.error()) || std::chrono::steady_clock::now() >= deadline ||
        !daemon_.is_registered(task)) {
      throw json_error(502, "Bad Gateway",
                       error_body("Task server unavailable: " + core::error_text(reached.error())));
    }
    co_await async::sleep(kRelayRetryPauseMs);
  }
}

Async<Handler::Relay> Handler::begin_relay(const Request& request, std::string id_text,
                                           ServerConnection& conn, std::string what) {
  Relay relay{co_await find_task(id_text), async::io::Data(""), relay_headers(request)};
  daemon_.print("[INFO] " + what + " task " + shown(id_text) + "...");
  relay.body = co_await conn.read_all();
  co_return relay;
}

Async<void> Handler::relay_message(const Request& request, std::string id_text,
                                   ServerConnection& conn) {
  const Relay relay = co_await begin_relay(request, id_text, conn, "Forwarding message to");
  async::http::WholeResponse answer = co_await reach(relay.task, [&]() {
    return async::http::post(kMessageUrl, relay.body, relay.headers, relay.task.port);
  });
  co_await conn.send_response(answer.head.code, answer.head.reason,
                              HeaderMap{{"Content-Type", "application/json"}});
  co_await conn.write(std::move(answer.body));
  co_await conn.end_response();
}

Async<void> Handler::relay_events(const Request& request, std::string id_text,
                                  ServerConnection& conn) {
  const Relay relay = co_await begin_relay(request, id_text, conn, "Streaming events for");
  async::http::StreamResponse stream = co_await reach(relay.task, [&]() {
    return async::http::get_stream(kEventsUrl, relay.headers, relay.task.port, relay.body);
  });
  const async::Outcome<void> streamed = co_await async::try_await([&]() -> Async<void> {
    daemon_.print("[DEBUG] Received response: " + std::to_string(stream.head.code) + " " +
                  shown(stream.head.reason));
    co_await conn.send_response(stream.head.code, stream.head.reason,
                                HeaderMap{{"Content-Type", "text/event-stream"}});
    daemon_.print("[DEBUG] Streaming response body...");
    co_await conn.write_reader(*stream.client);
    daemon_.print("[DEBUG] Finished streaming response body.");
    co_await conn.end_response();
  });
  // Also when the browser went away: the server's listener ends with it.
  stream.client->close();
  streamed.value();
}

}  // namespace tavik::cmd::daemon
