// One chat completion from an OpenAI-compatible chat-completions service.
//
// `chat` posts the request to the model's base URL followed by "/chat/completions" and returns
// the reply: read whole when the request does not set `stream` (the agent never does), else
// assembled from its event-stream chunks. Each attempt opens a connection of its own (TLS for
// "https", with the peer verified), sends "Connection: close", and closes the connection before
// it ends, however it ends. Any failure of an attempt (a bad URL, the network, a status outside
// 200 to 299 as `HttpError`, a body that is not UTF-8 or not a completion, a broken stream)
// makes the whole attempt start again after the policy's pause: six attempts with pauses of
// 1000, 2000, 4000, 8000 and 16000 ms by default, and only the last attempt's error reaches the
// caller. A cancellation of the caller is never retried.
//
// A service that falls silent must not hold the agent for ever: connecting, sending the
// request up to the reply's head, and every read of the body each fail with
// `async::TimeoutError` when they wait longer than the idle limit (10 minutes by default), and
// the attempt is retried. A reply body is held whole before it is decoded, so one larger than
// kMaxReplyBytes fails the attempt (`core::Failure`).
//
// Records, all at Debug and none for a failed attempt: "RequestSent" {"model": {"name",
// "base_url"}, "request"} for every attempt, "ChunkReceived" {"chunk"} for every chunk of a
// stream, "ResponseReceived" {"model", "response_code", "response_body"} with the decoded
// completion written out again. The API key is never logged.
#pragma once

#include <cstdint>

#include "async/async.h"
#include "internal/pino/logger.h"
#include "model/model.h"
#include "openai/completion.h"
#include "openai/reply_reader.h"
#include "openai/request.h"
#include "openai/retry_policy.h"

namespace tavik::openai {

struct ChatOptions {
  // Tests shorten the pauses; the system uses the default.
  RetryPolicy retry = kChatRetryPolicy;
  // Milliseconds that connecting, sending up to the reply's head, or one read of the body may
  // wait.
  std::int64_t idle_limit_ms = kIdleLimitMs;
};

// The completion of `request` from `model`'s service (its `base_url` and `api_key`; the
// request's own `model` field is the caller's). Raises the last attempt's error.
async::Async<ChatCompletion> chat(model::Model model, ChatCompletionParam request,
                                  internal::pino::Logger logger, ChatOptions options = {});

}  // namespace tavik::openai
