// The relay benchmark's stand-in for the `server`: started by the daemon as its exec path (or
// by the benchmark itself for the direct reference), it takes the server's command line
// (--model M --port P), serves the server's own routes, and streams synthetic records through
// the server's own log broadcast and event stream.
//
// It logs one record at once, with "seq" -1, so that a listener knows its stream is open.
// Each chat message posted to /v1/message whose text is a number N (optionally followed by a
// rate R, records per second) then makes it log N records, "seq" 0 to N - 1, each carrying
// "t", the monotonic clock in nanoseconds when it was logged. Without a rate it yields to its
// event loop after every record, as the agent does between its own, and so produces as fast
// as its streams let it. It writes its process id to "producer.pid" in its working
// directory, so that whoever measures it can find it behind the daemon.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/run_async_main.h"
#include "async/sleep.h"
#include "async/task_group.h"
#include "bench/support/local.h"
#include "cmd/server/event_stream.h"
#include "cmd/server/routes.h"
#include "cmd/server/run_server.h"
#include "core/json/json.h"
#include "internal/os/os.h"
#include "internal/pino/logger.h"
#include "internal/pino/transport.h"

namespace {

using async::Async;
using core::json::Json;
namespace server = tavik::cmd::server;
namespace pino = tavik::internal::pino;
// The benchmark reads the same clock: "t" is compared with its own readings.
using bench::monotonic_ns;

// About the size of a short message of the agent.
const std::string kContent(160, 'r');

Async<void> log_record(const pino::Logger& logger, std::int64_t seq) {
  co_await logger.info("MessageAdded",
                       Json{{"message", Json{{"role", "assistant"}, {"content", kContent}}},
                            {"seq", seq},
                            {"t", monotonic_ns()}});
}

// The text "N" or "N R": N records, at R records per second when R is given, else each as
// soon as the loop has served the streams once after the one before.
Async<void> produce(server::MessageQueue& messages, const pino::Logger& logger) {
  while (true) {
    const Json message = (co_await messages.get()).to_json();
    const Json& content = message["content"];
    const std::string text = content.is_string() ? content.get<std::string>() : "";
    char* rest = nullptr;
    const long long count = std::strtoll(text.c_str(), &rest, 10);
    const long long rate = std::strtoll(rest, nullptr, 10);
    const std::int64_t start = monotonic_ns();
    for (long long seq = 0; seq < count; ++seq) {
      if (rate > 0) {
        const std::int64_t due = start + seq * 1'000'000'000 / rate;
        const std::int64_t wait_ns = due - monotonic_ns();
        if (wait_ns > 0) co_await async::sleep((wait_ns + 999'999) / 1'000'000);
      }
      co_await log_record(logger, seq);
      if (rate <= 0) co_await async::sleep(0);
    }
  }
}

Async<void> producer_main(long long port) {
  server::LogBroadcast log;
  server::MessageQueue messages;
  const pino::Logger logger =
      pino::logger("server", pino::Transport::callback(server::log_sink(log)), pino::Level::Info);
  co_await log_record(logger, -1);
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    group.spawn_bg([&]() { return produce(messages, logger); });
    co_await server::run_server(port,
                                server::ServerContext{tavik::internal::os::cwd(), &log, &messages});
  });
}

}  // namespace

int main(int argc, char** argv) {
  // Gone with whoever started it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  std::ofstream("producer.pid") << ::getpid() << "\n";
  long long port = 0;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--port") port = std::atoll(args[i + 1].c_str());
  }
  async::run_async_main([port]() { return producer_main(port); });
  return 0;
}
