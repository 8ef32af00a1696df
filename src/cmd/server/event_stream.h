// The event stream: the agent's progress as server-sent events, the history first.
//
// The log broadcast holds only what the stream sends. The logger's sink (`log_sink`) keeps the
// records whose "msg" is "MessageAdded", "PostToolCall", "RequestCompleted" or "TavikFailed"
// (a run that failed, so that a client sees why nothing more comes) and drops every other one
// ("ModelLoaded", "ToolAdded", "PreToolCall" ...), and keeps each as the finished frame of its
// event, written once; every listener sends those same bytes. A listener
// is a position in that history (see internal/broadcast), so a client that stops reading
// costs nothing while events go on, and never delays another.
//
// On the wire every event is "event: tavik\n", then "data: " + the record as compact JSON +
// "\n\n", flushed at once. The stream never ends by itself: it raises the error of the first
// write or flush that fails (the client has gone).
#pragma once

#include <functional>

#include "async/async.h"
#include "async/http/server_connection.h"
#include "async/io/bytes.h"
#include "core/json/json.h"
#include "internal/broadcast/broadcast.h"

namespace tavik::cmd::server {

using LogBroadcast = internal::broadcast::Broadcast<async::io::Bytes>;

// Whether the record is one the stream sends: an object whose "msg" is one of the four names
// above (exact text).
bool is_streamed(const core::json::Json& record);

// The record's whole frame: "event: tavik\n", "data: " + the record as compact JSON, "\n\n".
// Kept whole, so that a stream writes each event as one piece (one chunk on the wire, one
// send per listener in a relay).
async::io::Bytes event_frame(const core::json::Json& record);

// The logger's callback: puts the frame of every streamed record into `log`, which must
// outlive the logger.
std::function<void(const core::json::Json&)> log_sink(LogBroadcast& log);

// Sends the events of `log` on the connection, whose response head has been sent.
async::Async<void> event_stream(async::http::ServerConnection& connection, LogBroadcast& log);

}  // namespace tavik::cmd::server
