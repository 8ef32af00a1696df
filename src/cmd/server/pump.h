// The message pump: runs the root agent on the queued chat messages, one run at a time.
//
// It takes the oldest message, adds it to the agent's pending messages (which logs
// "MessageAdded", so every event stream sees it), and runs the agent until it answers. A
// message posted meanwhile waits in the queue for its own run. A run that fails is recorded as
// one record at level Error, "TavikFailed", with the field "error": {"code": -1, "message": the
// error's text, "metadata": its JSON}, which the event stream sends like the agent's events,
// and as the line "[ERROR] The run failed: " + the error's text on standard output (which a
// task's server shares with the daemon that started it); then the pump goes on with the next
// message. The pump never returns: it ends when it is cancelled.
#pragma once

#include "agent/event.h"
#include "async/async.h"
#include "cmd/server/routes.h"
#include "internal/pino/logger.h"
#include "tavik/tavik.h"

namespace tavik::cmd::server {

// The record of a failed run: streamed like the conversation's own records, so that a client
// sees why nothing more comes.
inline constexpr agent::RecordKind kRunFailed = {.name = "TavikFailed", .streamed = true};

async::Async<void> message_pump(MessageQueue& messages, Tavik& tavik,
                                const internal::pino::Logger& logger);

}  // namespace tavik::cmd::server
