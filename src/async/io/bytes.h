// `Bytes` and `BytesView`: the immutable byte sequences that streams hand out and take in.
//
// A `Bytes` owns its bytes and never changes them; copies share one storage, so passing a
// `Bytes` around or keeping several views of it costs no copy of the bytes. A `BytesView` is a
// range of a `Bytes` and keeps that `Bytes` alive, so a view never dangles. The `std::string_view`
// returned by `view()` borrows from the storage and stays valid while any copy of the `Bytes`
// (or of a view of it) lives.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace async::io {

class Bytes {
 public:
  // The empty sequence.
  Bytes() = default;
  explicit Bytes(std::string bytes);
  explicit Bytes(std::string_view bytes) : Bytes(std::string(bytes)) {}
  explicit Bytes(const char* bytes) : Bytes(std::string(bytes)) {}

  std::size_t size() const { return storage_ ? storage_->size() : 0; }
  bool empty() const { return size() == 0; }
  const char* data() const { return storage_ ? storage_->data() : ""; }
  std::string_view view() const { return {data(), size()}; }
  // A copy of the bytes as a string (no decoding).
  std::string str() const { return std::string(view()); }
  char operator[](std::size_t i) const { return data()[i]; }

  friend bool operator==(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

 private:
  std::shared_ptr<const std::string> storage_;
};

class BytesView {
 public:
  // The whole of `bytes`.
  BytesView(Bytes bytes);  // NOLINT(google-explicit-constructor): a Bytes is its own view
  // The bytes from `start` up to, not including, `end`; aborts unless start <= end <= size.
  BytesView(Bytes bytes, std::size_t start, std::size_t end);

  const Bytes& bytes() const { return bytes_; }
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }
  std::size_t size() const { return end_ - start_; }
  bool empty() const { return start_ == end_; }
  std::string_view view() const { return bytes_.view().substr(start_, end_ - start_); }

 private:
  Bytes bytes_;
  std::size_t start_;
  std::size_t end_;
};

// The standard text form of bytes, as error texts and printed lines show bytes that need not be
// text: "b\"", each byte from 32 to 126 but the double quote and the backslash as itself, every
// other byte as "\x" and two lowercase hexadecimal digits, "\"".
std::string bytes_literal(std::string_view bytes);

// `bytes_literal` of the bytes (test failure messages show them so).
std::ostream& operator<<(std::ostream& out, const Bytes& bytes);

}  // namespace async::io
