/*
 * Turns JSON values into text through the library's serializer, either whole into a string or, for
 * a head, into a sink that keeps a bounded start and counts the rest. Both ways use the same
 * replacement of ill-formed UTF-8.
 */
#include "core/json/write.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace core::json {

std::string write(const Json& value) {
  // An indent of -1 selects the compact form. The `replace` handler matters: the library's default
  // one throws on ill-formed UTF-8.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_pretty(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Keeps the first bytes of what the writer writes, and counts the rest.
class HeadOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  HeadOutput(TextHead& out, std::size_t limit) : out_(out), limit_(limit) {}
  void write_character(char c) override { write_characters(&c, 1); }
  void write_characters(const char* s, std::size_t n) override {
    // The head never exceeds the limit: with limit 4 and 3 bytes kept, a piece of 5 adds 1 byte
    // but 5 to the size. The cut counts bytes, so it may split a UTF-8 sequence.
    if (out_.head.size() < limit_) out_.head.append(s, std::min(n, limit_ - out_.head.size()));
    out_.size += n;
  }

 private:
  TextHead& out_;
  std::size_t limit_;
};

}  // namespace

TextHead write_pretty_head(const Json& value, std::size_t limit) {
  TextHead out;
  nlohmann::detail::serializer<Json> writer(std::make_shared<HeadOutput>(out, limit), ' ',
                                            Json::error_handler_t::replace);
  // The indent, blank and error handler must stay in step with `write_pretty`, or the head stops
  // being a prefix of its text.
  writer.dump(value, true, false, 2);
  return out;
}

Json number_or_name(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  constexpr double kTwo63 = 9223372036854775808.0;
  // The range is tested before the cast, which is undefined for values that do not fit. 2^63
  // itself is excluded, -2^63 is not; -0.0 becomes plain 0.
  if (d == std::trunc(d) && d >= -kTwo63 && d < kTwo63) return static_cast<std::int64_t>(d);
  return d;
}

}  // namespace core::json
