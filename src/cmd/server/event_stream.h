// The event stream: the agent's progress as server-sent events, the history first.
//
// The log broadcast holds only what the stream sends. The logger's sink (`log_sink`) keeps the
// records whose kind is marked streamed, which `is_streamed` asks of the kind itself: the
// agent's events that follow the conversation (agent/event.h) and the pump's "TavikFailed" (a
// run that failed, so that a client sees why nothing more comes; pump.h). It drops every other
// record ("ModelLoaded", "ToolAdded", "PreToolCall" ...), and keeps each streamed one as the
// finished frame of its event, written once; every listener sends those same bytes. A listener is a
// position in that history (see internal/broadcast), so a client that stops reading costs nothing
// while events go on, and never delays another.
//
// The sink gets only the records the logger writes, so the server's log level decides what
// can be streamed. The agent logs its events at Info, its sub-agents too: at "--log-level
// warn" or "error" none of them is written, and the stream sends only "TavikFailed" records,
// logged at Error, which every level lets through. The page's transcript then shows the runs that
// failed and nothing else: no message, no reply, no tool call. At "debug" and "info" every streamed
// record is sent.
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

// Whether the record is one the stream sends: an object whose "msg" is the name (exact text)
// of a kind marked streamed.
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
