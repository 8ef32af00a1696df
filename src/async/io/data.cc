/*
 * Holds one of four forms in a variant and converts on demand: to_bytes encodes by form,
 * to_bytesview wraps that result unless a view is already held, and text() decodes the view.
 */
#include "async/io/data.h"

#include <utility>

#include "core/utf8.h"

namespace async::io {

// The index is named explicitly, so no overload or conversion picks the alternative; it must match
// the order of Form, because form() casts the index.
Data::Data(Bytes bytes) : value_(std::in_place_index<0>, std::move(bytes)) {}
Data::Data(BytesView view) : value_(std::in_place_index<1>, std::move(view)) {}
Data::Data(std::string text) : value_(std::in_place_index<2>, std::move(text)) {}
Data::Data(std::string_view text) : value_(std::in_place_index<2>, std::string(text)) {}
Data::Data(const char* text) : value_(std::in_place_index<2>, std::string(text)) {}
Data::Data(nlohmann::ordered_json value) : value_(std::in_place_index<3>, std::move(value)) {}

BytesView Data::to_bytesview() const {
  if (const auto* view = std::get_if<BytesView>(&value_)) return *view;
  return BytesView(to_bytes());
}

Bytes Data::to_bytes() const {
  switch (value_.index()) {
    case 0:
      return std::get<0>(value_);
    case 1:
      // A Bytes cannot stand for part of a storage, so the range is copied out.
      return Bytes(std::get<1>(value_).view());
    case 2:
      return Bytes(std::get<2>(value_));
    default:
      // Replacing malformed text keeps the encoding total: writing never fails on a value.
      return Bytes(std::get<3>(value_).dump(-1, ' ', false,
                                            nlohmann::ordered_json::error_handler_t::replace));
  }
}

std::string Data::text() const {
  // The temporary view lives until the end of the full expression, so its bytes stay valid while
  // they are decoded. The String form is checked too, so malformed text raises here.
  return core::utf8::decode_strict(to_bytesview().view());
}

}  // namespace async::io
