// An in-process daemon for the tests of its routes: the real `Daemon`, `Handler`, process
// manager and loopback listeners in the test's own event loop, task servers played by the
// stand-in program (stand_in_server.cc), printed lines collected.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "cmd/daemon/daemon.h"
#include "cmd/daemon/handler.h"
#include "core/json/parse.h"
#include "internal/exposure/exposure.h"
#include "internal/front_door/listen.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"
#include "internal/rand/rand.h"
#include "model/loader.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::daemon::test {

inline const std::string kStandIn = TAVIK_BINARY_DIR "/src/cmd/daemon/daemon_stand_in_server";

inline const std::string kCatalogue =
    R"([{"name":"stand-in","model_name":"m","model_type":"saas/openai","api_key":"k"},)"
    R"({"name":"second","model_name":"m2","model_type":"saas/openai","api_key":"k"}])";

class InProcessDaemon {
 public:
  InProcessDaemon() {
    tree.mkdir("ui");
    tree.mkdir("home");
  }

  tavik_testing::TempTree tree{"daemon-handler"};
  std::vector<std::string> lines;
  std::string exec_path = kStandIn;
  std::optional<std::string> catalogue = kCatalogue;
  std::int64_t relay_retry_ms = kRelayRetryMs;
  std::int64_t start_wait_ms = kStartWaitMs;
  std::int32_t first_task_port = kFirstTaskPort;

  // Adds a model of that name to the catalogue: the stand-in takes its options from the name.
  void offer(const std::string& name) {
    core::json::Json models = core::json::parse(catalogue.value_or("[]"));
    models.push_back(
        {{"name", name}, {"model_name", "m"}, {"model_type", "saas/openai"}, {"api_key", "k"}});
    catalogue = models.dump();
  }

  // Runs body(port, daemon) beside the daemon on a loopback port of its own; everything the
  // daemon started is cancelled (its task servers sent SIGTERM) once the body is done.
  template <class F>
  void run(F body) {
    tavik_testing::run_loop([&]() -> async::Async<void> {
      model::Loader loader = model::Loader::from_texts(
          tree.path("home"), tree.path(),
          internal::pino::logger("test", internal::pino::Transport::callback([](const auto&) {})),
          catalogue, std::nullopt);
      Daemon daemon(std::move(loader),
                    std::make_shared<internal::uuid::RandSource>(internal::rand::chacha8()),
                    tree.path(), [this](const std::string& line) { lines.push_back(line); });
      co_await async::with_task_group<void>(
          [&](async::TaskGroup<void>& group) -> async::Async<void> {
            group.spawn_bg([&daemon]() { return daemon.start(); }, /*no_wait=*/true);
            Handler handler(daemon, tree.path("ui"), exec_path, group);
            handler.relay_retry_ms = relay_retry_ms;
            handler.start_wait_ms = start_wait_ms;
            handler.first_task_port = first_task_port;
            std::vector<async::socket::TcpServerPtr> listeners =
                internal::exposure::listen_on_loopback(0);
            const int port = listeners.front()->addr().port();
            handler.own_port = port;
            group.spawn_bg(
                [&handler, listeners]() {
                  return internal::front_door::serve(listeners,
                                                     [&handler](async::http::ServerConnection& conn,
                                                                async::http::Request& request) {
                                                       return handler.serve_request(conn, request);
                                                     });
                },
                /*no_wait=*/true);
            co_await body(port, daemon);
            group.return_immediately();
          });
    });
  }

  bool printed(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  bool printed_prefix(const std::string& prefix) const {
    for (const std::string& l : lines) {
      if (l.starts_with(prefix)) return true;
    }
    return false;
  }

  // The requests the stand-in of the project directory `dir` recorded, in order.
  std::vector<core::json::Json> stand_in_requests(const std::string& dir) const {
    std::vector<core::json::Json> out;
    const std::string file = dir + "/stand-in-requests.jsonl";
    if (!std::filesystem::exists(tree.path(file))) return out;
    const std::string text = tree.read(file);
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      out.push_back(core::json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return out;
  }
};

// Polls `done` every 10 ms until it holds or `limit_ms` has passed; returns whether it holds.
inline async::Async<bool> eventually(std::function<bool()> done, std::int64_t limit_ms = 15'000) {
  for (std::int64_t waited = 0; waited < limit_ms; waited += 10) {
    if (done()) co_return true;
    co_await async::sleep(10);
  }
  co_return done();
}

}  // namespace tavik::cmd::daemon::test
