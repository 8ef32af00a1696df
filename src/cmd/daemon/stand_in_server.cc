// A stand-in for the `server` executable in the daemon's own tests: it takes the server's
// command line (--model M --port P), listens on the loopback addresses at P, records each
// request it receives, answers "POST /v1/message" and streams "GET /v1/events", so that the
// tests can see exactly what the daemon relays. What it does is chosen by the model name,
// "stand-in" followed by options separated by spaces:
//   listen-after=MS     wait MS milliseconds before anything else
//   exit=N              exit with status N instead of listening, after printing
//                       "stand-in exits with status N" on standard output
//   stop-after=MS       listen, and exit so (status N, else 0) MS milliseconds later
//   never-listen        never listen
//   message-status=N    answer messages with status N, reason "Rejected"
// Any other model name exits with status 1, as the server does for a model it does not know.
// Each request is appended as one JSON line to "stand-in-requests.jsonl" in its working
// directory (the task's project directory): {"pid", "port", "method", "path", "headers":
// [[name, value], ...], "body"}; an event stream that ends adds {"pid", "port", "closed":
// "/v1/events"}. Every message
// is also sent to every open event stream as the data of a "tavik" event. Its process id is
// written to "stand-in.pid" there first thing.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/aqueue/queue.h"
#include "async/http/run_server.h"
#include "async/run_async_main.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "async/try_await.h"
#include "core/json/json.h"
#include "core/json/write.h"
#include "internal/exposure/exposure.h"
#include "internal/os/os.h"

namespace {

using async::Async;
using async::http::HeaderMap;
using async::http::Request;
using async::http::ServerConnection;
using core::json::Json;

constexpr const char* kRequestLog = "stand-in-requests.jsonl";

struct Options {
  int port = 0;
  std::optional<int> exit_status;
  int listen_after_ms = 0;
  std::optional<int> stop_after_ms;
  bool never_listen = false;
  int message_status = 200;
};

Options parse(const std::vector<std::string>& args) {
  Options options;
  std::string model;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--model") model = args[i + 1];
    if (args[i] == "--port") options.port = std::stoi(args[i + 1]);
  }
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start <= model.size()) {
    std::size_t space = model.find(' ', start);
    if (space == std::string::npos) space = model.size();
    if (space > start) words.push_back(model.substr(start, space - start));
    start = space + 1;
  }
  if (words.empty() || words[0] != "stand-in") std::exit(1);
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    const std::size_t eq = w.find('=');
    const std::string key = w.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : w.substr(eq + 1);
    if (key == "exit") options.exit_status = std::stoi(value);
    if (key == "listen-after") options.listen_after_ms = std::stoi(value);
    if (key == "stop-after") options.stop_after_ms = std::stoi(value);
    if (key == "never-listen") options.never_listen = true;
    if (key == "message-status") options.message_status = std::stoi(value);
  }
  return options;
}

void append_line(const Json& line) {
  std::string text = core::json::write(line) + "\n";
  FILE* out = std::fopen(kRequestLog, "a");
  if (!out) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fclose(out);
}

Json line_of(const Options& options) {
  Json line = Json::object();
  line["pid"] = static_cast<int>(::getpid());
  line["port"] = options.port;
  return line;
}

void record(const Options& options, const Request& request, const std::string& body) {
  Json headers = Json::array();
  for (const auto& [name, value] : request.headers) headers.push_back(Json::array({name, value}));
  Json line = line_of(options);
  line["method"] = std::string(async::http::output(request.method));
  line["path"] = request.path;
  line["headers"] = std::move(headers);
  line["body"] = body;
  append_line(line);
}

class StandIn {
 public:
  explicit StandIn(Options options) : options_(options) {}

  Async<void> handle(ServerConnection& conn, Request& request) {
    const std::string body = (co_await conn.read_all()).to_bytes().str();
    record(options_, request, body);
    if (request.method == async::http::RequestMethod::Post && request.path == "/v1/message") {
      for (const auto& listener : listeners_) listener->put("event: tavik\ndata: " + body + "\n\n");
      const bool ok = options_.message_status == 200;
      co_await conn.send_response(options_.message_status, ok ? "OK" : "Rejected",
                                  HeaderMap{{"Content-Type", "application/json"}});
      co_await conn.write(ok ? "{\"ok\":true}" : "{\"error\":\"rejected\"}");
      co_await conn.end_response();
      co_return;
    }
    if (request.method == async::http::RequestMethod::Get && request.path == "/v1/events") {
      auto queue = std::make_shared<async::Queue<std::string>>();
      listeners_.insert(queue);
      const async::Outcome<void> streamed = co_await async::try_await([&]() -> Async<void> {
        co_await conn.send_response(200, "OK", HeaderMap{{"Content-Type", "text/event-stream"}});
        co_await conn.write("event: tavik\ndata: {\"hello\":" + std::to_string(options_.port) +
                            "}\n\n");
        co_await conn.flush();
        while (true) {
          co_await conn.write(co_await queue->get());
          co_await conn.flush();
        }
      });
      listeners_.erase(queue);
      Json closed = line_of(options_);
      closed["closed"] = request.path;
      append_line(closed);
      streamed.value();
    }
    co_await conn.send_response(404, "Not Found", HeaderMap{{"Content-Type", "application/json"}});
    co_await conn.write("{\"error\":\"no route\"}");
    co_await conn.end_response();
  }

 private:
  Options options_;
  std::set<std::shared_ptr<async::Queue<std::string>>> listeners_;
};

[[noreturn]] void exit_with(int status) {
  std::printf("stand-in exits with status %d\n", status);
  std::fflush(stdout);
  std::exit(status);
}

Async<void> run(Options options) {
  if (options.listen_after_ms > 0) {
    co_await async::sleep(options.listen_after_ms);
  }
  if (options.exit_status && !options.stop_after_ms) exit_with(*options.exit_status);
  if (options.never_listen) {
    while (true) co_await async::sleep(60'000);
  }
  StandIn stand_in(options);
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    if (options.stop_after_ms) {
      group.spawn_bg(
          [&]() -> Async<void> {
            co_await async::sleep(*options.stop_after_ms);
            exit_with(options.exit_status.value_or(0));
          },
          /*no_wait=*/true);
    }
    co_await async::http::run_server(tavik::internal::exposure::listen_on_loopback(options.port),
                                     [&stand_in](ServerConnection& conn, Request& request) {
                                       return stand_in.handle(conn, request);
                                     });
  });
}

}  // namespace

int main() {
  // Whole or not at all, so that a reader never sees a part of it.
  if (FILE* out = std::fopen("stand-in.pid.part", "w")) {
    std::fprintf(out, "%d\n", static_cast<int>(::getpid()));
    std::fclose(out);
    std::rename("stand-in.pid.part", "stand-in.pid");
  }
  const std::vector<std::string>& argv = tavik::internal::os::args();
  Options options = parse(std::vector<std::string>(argv.begin() + 1, argv.end()));
  async::run_async_main([options]() { return run(options); });
}
