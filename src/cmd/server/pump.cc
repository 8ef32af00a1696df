#include "cmd/server/pump.h"

#include <exception>
#include <string>
#include <utility>

#include "async/cancelled.h"
#include "async/try_await.h"
#include "cmd/server/http_error.h"
#include "cmd/server/progress.h"
#include "core/error_forms.h"
#include "core/json/json.h"

namespace tavik::cmd::server {

namespace {

// Told on the console too: a task's server shares the daemon's standard output, so the line
// reaches the terminal of whoever started the daemon, page or no page.
std::string failure_line(const std::exception_ptr& error) {
  return "[ERROR] The run failed: " + core::error_text(error);
}

// The fields of the "TavikFailed" record of a run that raised `error`.
core::json::Json failure_fields(const std::exception_ptr& error) {
  return error_body(core::error_text(error), core::error_json(error));
}

}  // namespace

async::Async<void> message_pump(MessageQueue& messages, Tavik& tavik,
                                const internal::pino::Logger& logger) {
  while (true) {
    openai::ChatCompletionMessageParam message = co_await messages.get();
    co_await tavik.agent->add_message(std::move(message));
    const async::Outcome<void> ran = co_await async::try_await(tavik.agent->start());
    if (ran) continue;
    // Stopping the server is no failed run; a cancellation that reached only the run is one.
    if (async::current_is_cancelled()) ran.value();
    const std::exception_ptr& failure = ran.error();
    co_await logger.error(kRunFailed.name, failure_fields(failure));
    print_line(failure_line(failure));
  }
}

}  // namespace tavik::cmd::server
