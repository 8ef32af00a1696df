/*
 * Runs one chat call as a chain of coroutines: `chat` serialises the request and hands `attempt`
 * to the retry loop, `attempt` connects, posts and closes, and `read_reply` turns the reply into a
 * completion or an exception. Failures travel out of `attempt` as exceptions, and those are what
 * the retry loop acts on. The attempts share one const `Call`, so none of them can alter what the
 * next one sends.
 */
#include "openai/chat.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "async/http/client.h"
#include "async/retry.h"
#include "async/with_cleanup.h"
#include "async/with_timeout.h"
#include "core/json/parse.h"
#include "openai/builder.h"
#include "openai/chunk_reader.h"
#include "openai/http_error.h"
#include "openai/request_head.h"

namespace tavik::openai {

namespace {

using core::json::Json;
namespace pino = internal::pino;
namespace http = async::http;

// Callers ask this before they build a record, so the JSON of a request or chunk is not built only
// to be dropped.
bool logs_debug(const pino::Logger& logger) {
  return logger.level() <= pino::Level::Debug;
}

// Picks the fields by name instead of writing the whole model, which keeps `api_key` out of the
// records.
Json model_fields(const model::Model& model) {
  return Json{{"name", model.model_name}, {"base_url", model.base_url}};
}

// Everything one attempt needs; it outlives the attempt.
struct Call {
  model::Model model;
  ChatCompletionParam request;
  Json body;
  pino::Logger logger;
  ChatOptions options;
};

async::Async<ChatCompletion> read_reply(const Call& call, http::Client& client, int code) {
  ReplyReader reply(client, call.options.idle_limit_ms);
  // Checked before `stream`, so an error reply to a streaming request is still read whole as text.
  // A 301 lands here too: redirects are not followed.
  if (code < 200 || code > 299) {
    std::string text = (co_await reply.read_all()).text();
    throw HttpError(code, std::move(text));
  }
  if (call.request.stream.value_or(false)) {
    // Local to the attempt: if the stream breaks after some chunks, they go with it and the retry
    // starts from an empty builder.
    ChatCompletionBuilder builder;
    while (std::optional<ChatCompletionChunk> chunk = co_await read(reply)) {
      if (logs_debug(call.logger)) {
        co_await call.logger.debug("ChunkReceived", Json{{"chunk", chunk->to_json()}});
      }
      builder.add_chunk(*chunk);
    }
    co_return builder.to_chat_completion();
  }
  const std::string text = (co_await reply.read_all()).text();
  co_return ChatCompletion::from_json(core::json::parse(text));
}

async::Async<ChatCompletion> attempt(const Call& call) {
  const std::int64_t idle = call.options.idle_limit_ms;
  if (logs_debug(call.logger)) {
    co_await call.logger.debug("RequestSent",
                               Json{{"model", model_fields(call.model)}, {"request", call.body}});
  }
  const RequestHead head = request_head(call.model.base_url, call.model.api_key);
  http::HeaderMap headers;
  for (const Header& h : head.headers) headers.set(h.name, h.value);

  // Each step awaits inside its lambda: the client's operations take references that must
  // live until they finish.
  const http::ClientPtr client =
      co_await async::with_timeout(idle, [&]() -> async::Async<http::ClientPtr> {
        co_return co_await http::Client::connect(
            head.uri.host, headers, head.uri.https ? http::Protocol::Https : http::Protocol::Http,
            head.uri.port);
      });
  // Lives outside the lambda because the record written after the cleanup needs it.
  int code = 0;
  ChatCompletion completion = co_await async::with_cleanup(
      [&]() -> async::Async<ChatCompletion> {
        const http::Response response =
            co_await async::with_timeout(idle, [&]() -> async::Async<http::Response> {
              co_return co_await client->post(head.uri.path, async::io::Data(call.body));
            });
        code = response.code;
        co_return co_await read_reply(call, *client, code);
      },
      [&]() -> async::Async<void> {
        client->close();
        co_return;
      });
  if (logs_debug(call.logger)) {
    co_await call.logger.debug("ResponseReceived", Json{{"model", model_fields(call.model)},
                                                        {"response_code", code},
                                                        {"response_body", completion.to_json()}});
  }
  co_return completion;
}

}  // namespace

async::Async<ChatCompletion> chat(model::Model model, ChatCompletionParam request,
                                  pino::Logger logger, ChatOptions options) {
  // Must come before `request` is moved into `call`.
  Json body = request.to_json();
  // Stays in this coroutine's frame until the retry loop has finished, so the lambda and the
  // attempts may hold it by reference.
  const Call call{std::move(model), std::move(request), std::move(body), std::move(logger),
                  options};
  const RetryPolicy& policy = call.options.retry;
  // The loop counts retries after the first try: six attempts are passed as 5.
  co_return co_await async::retry(policy.delay, policy.max_attempts() - 1, nullptr,
                                  [&call]() { return attempt(call); });
}

}  // namespace tavik::openai
