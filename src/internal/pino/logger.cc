/*
 * Filters a call by level, builds its record at once and hands it to the shared transport as an
 * awaitable. `log` is an ordinary function, not a coroutine, so `msg` and `fields` are read before
 * it returns and need not outlive the call. `deliver` takes its arguments by value, which keeps
 * them in the coroutine's own frame while the write is suspended.
 */
#include "internal/pino/logger.h"

namespace tavik::internal::pino {

// Bound fields that are not an object, null included, become an empty object.
Logger::Logger(Level level, Fields fields, std::shared_ptr<Transport> transport)
    : level_(level),
      fields_(fields.is_object() ? std::move(fields) : Fields::object()),
      transport_(std::move(transport)) {}

Logger Logger::child(const Fields& fields) const {
  Fields bound = fields_;
  set_fields(bound, fields);
  return Logger(level_, std::move(bound), transport_);
}

std::optional<nlohmann::ordered_json> Logger::record(Level level, std::string_view msg,
                                                     const Fields& fields) const {
  if (compare(level, level_) < 0) return std::nullopt;
  return build_record(level, msg, current_head(), fields_, fields);
}

namespace {

Async<void> nothing() {
  co_return;
}

Async<void> deliver(std::shared_ptr<Transport> transport, nlohmann::ordered_json record) {
  co_await transport->write(std::move(record));
}

}  // namespace

Async<void> Logger::log(Level level, std::string_view msg, const Fields& fields) const {
  std::optional<nlohmann::ordered_json> built = record(level, msg, fields);
  if (!built) return nothing();
  return deliver(transport_, std::move(*built));
}

Logger logger(std::string tag, std::shared_ptr<Transport> transport, Level level) {
  Fields fields = Fields::object();
  fields["tag"] = std::move(tag);
  return Logger(level, std::move(fields), std::move(transport));
}

}  // namespace tavik::internal::pino
