// Where a logger's records go. One transport is shared by a logger and all its children.
//
// Delivery here never suspends and never fails: the console prints the record as one compact
// line on standard output, a callback receives the JSON value itself and must not raise, and
// discard drops it. The transports that write files or feed a queue of the event loop are
// further alternatives of Variant with a suspending write; record building does not change
// for them.
#pragma once

#include <functional>
#include <memory>
#include <variant>

#include <nlohmann/json.hpp>

namespace tavik::internal::pino {

class Transport {
 public:
  struct Console {};
  struct Discard {};
  struct Callback {
    std::function<void(const nlohmann::ordered_json& record)> function;
  };
  using Variant = std::variant<Console, Discard, Callback>;

  explicit Transport(Variant variant) : variant_(std::move(variant)) {}

  static std::shared_ptr<Transport> console();
  static std::shared_ptr<Transport> callback(
      std::function<void(const nlohmann::ordered_json& record)> function);

  const Variant& variant() const { return variant_; }

  // Delivers one record and returns once it is delivered.
  void write(const nlohmann::ordered_json& record);

 private:
  Variant variant_;
};

}  // namespace tavik::internal::pino
