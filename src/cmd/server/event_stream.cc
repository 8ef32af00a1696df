#include "cmd/server/event_stream.h"

#include <string>
#include <string_view>

#include "agent/event.h"
#include "cmd/server/pump.h"
#include "core/json/write.h"

namespace tavik::cmd::server {

namespace {

// The kind of a record named `name`: one of the agent's events, or the pump's failed run.
const agent::RecordKind* record_kind(std::string_view name) {
  if (name == kRunFailed.name) return &kRunFailed;
  return agent::find_event_kind(name);
}

}  // namespace

bool is_streamed(const core::json::Json& record) {
  if (!record.is_object()) return false;
  auto msg = record.find("msg");
  if (msg == record.end() || !msg->is_string()) return false;
  const agent::RecordKind* kind = record_kind(msg->get_ref<const std::string&>());
  return kind != nullptr && kind->streamed;
}

async::io::Bytes event_frame(const core::json::Json& record) {
  constexpr std::string_view kPrefix = "event: tavik\ndata: ";
  constexpr std::string_view kEnd = "\n\n";
  const std::string json = core::json::write(record);
  // The frame stays in the history for the life of the server: it takes its own length, not
  // the up to twice as much that appending to a growing string leaves behind.
  std::string frame;
  frame.reserve(kPrefix.size() + json.size() + kEnd.size());
  frame += kPrefix;
  frame += json;
  frame += kEnd;
  return async::io::Bytes(std::move(frame));
}

std::function<void(const core::json::Json&)> log_sink(LogBroadcast& log) {
  return [&log](const core::json::Json& record) {
    if (is_streamed(record)) log.put(event_frame(record));
  };
}

async::Async<void> event_stream(async::http::ServerConnection& connection, LogBroadcast& log) {
  co_await log.listen([&connection](LogBroadcast::Listener& listener) -> async::Async<void> {
    while (true) {
      const async::io::Bytes& frame = co_await listener.next();
      co_await connection.write(frame);
      co_await connection.flush();
    }
  });
}

}  // namespace tavik::cmd::server
