// The structured JSON logger: one record per call, with the logger's bound fields and the
// call's own fields, handed to a shared transport.
//
// A call below the logger's level returns at once: no record is built and neither the clock,
// the host name nor the process id is read. Logging is asynchronous because a file transport
// suspends; the record is built when the call is made, so its "time" is the call's, and the
// delivery keeps the transport alive. Child loggers copy the bound fields (changes to either
// map do not reach the other) and share the level and the transport.
//
//   co_await log.info("MessageAdded", {{"message", m}});
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "async/async.h"
#include "internal/pino/level.h"
#include "internal/pino/record.h"
#include "internal/pino/transport.h"

namespace tavik::internal::pino {

class Logger {
 public:
  Logger(Level level, Fields fields, std::shared_ptr<Transport> transport);

  Level level() const { return level_; }
  const Fields& fields() const { return fields_; }
  const std::shared_ptr<Transport>& transport() const { return transport_; }

  // A logger with the same level and transport whose bound fields are a copy of these with
  // `fields` set in order (existing keys replaced in place, new ones appended).
  Logger child(const Fields& fields) const;

  // The record of a call at `level`, or nothing when the level is below the logger's.
  std::optional<nlohmann::ordered_json> record(Level level, std::string_view msg,
                                               const Fields& fields) const;

  // Builds the record now and delivers it when the level is high enough, also from a
  // coroutine being cancelled (which then raises `Cancelled` at its next suspension point, not
  // here); raises what the transport raises.
  Async<void> log(Level level, std::string_view msg, const Fields& fields = nullptr) const;

  Async<void> debug(std::string_view msg, const Fields& fields = nullptr) const {
    return log(Level::Debug, msg, fields);
  }
  Async<void> info(std::string_view msg, const Fields& fields = nullptr) const {
    return log(Level::Info, msg, fields);
  }
  Async<void> error(std::string_view msg, const Fields& fields = nullptr) const {
    return log(Level::Error, msg, fields);
  }

 private:
  Level level_;
  Fields fields_;
  std::shared_ptr<Transport> transport_;
};

// A logger whose bound fields are exactly {"tag": tag}.
Logger logger(std::string tag, std::shared_ptr<Transport> transport, Level level = Level::Info);

}  // namespace tavik::internal::pino
