// `Data`: any value that can be written as bytes, in four forms: `Bytes`, `BytesView`, text
// (String, UTF-8) and a JSON value (its compact text, UTF-8).
//
// `Writer::write` takes a `Data`; `Reader::read_all` returns one in the `Bytes` form. The
// `Bytes` and `BytesView` forms hand out their bytes without copying; text and JSON are encoded
// anew at each call. `text()` decodes strictly (raises `core::utf8::Malformed`, a leading
// byte-order mark kept as U+FEFF); encoding never fails.
//
//   co_await writer.write("plain text");
//   co_await writer.write(Data(nlohmann::ordered_json{{"a", 1}}));  // writes {"a":1}
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "async/io/bytes.h"

namespace async::io {

class Data {
 public:
  enum class Form { Bytes, BytesView, String, Json };

  Data(Bytes bytes);                   // NOLINT(google-explicit-constructor)
  Data(BytesView view);                // NOLINT(google-explicit-constructor)
  Data(std::string text);              // NOLINT(google-explicit-constructor)
  Data(std::string_view text);         // NOLINT(google-explicit-constructor)
  Data(const char* text);              // NOLINT(google-explicit-constructor)
  Data(nlohmann::ordered_json value);  // NOLINT(google-explicit-constructor)

  Form form() const { return static_cast<Form>(value_.index()); }

  // The value's bytes as a range of a `Bytes`: no copy for the two byte forms.
  BytesView to_bytesview() const;
  // The value's bytes: no copy for the `Bytes` form, a copy of the range for `BytesView`.
  Bytes to_bytes() const;

  // `to_bytes` decoded as strict UTF-8; raises `core::utf8::Malformed`.
  std::string text() const;
  // `to_bytes`.
  Bytes binary() const { return to_bytes(); }

 private:
  std::variant<Bytes, BytesView, std::string, nlohmann::ordered_json> value_;
};

}  // namespace async::io
