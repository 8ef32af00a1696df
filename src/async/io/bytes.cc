#include "async/io/bytes.h"

#include <cstdio>
#include <cstdlib>

namespace async::io {

Bytes::Bytes(std::string bytes) {
  if (!bytes.empty()) storage_ = std::make_shared<const std::string>(std::move(bytes));
}

BytesView::BytesView(Bytes bytes) : bytes_(std::move(bytes)), start_(0), end_(bytes_.size()) {}

BytesView::BytesView(Bytes bytes, std::size_t start, std::size_t end)
    : bytes_(std::move(bytes)), start_(start), end_(end) {
  if (start_ > end_ || end_ > bytes_.size()) std::abort();
}

std::ostream& operator<<(std::ostream& out, const Bytes& bytes) {
  out << "b\"";
  for (char c : bytes.view()) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      out << c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out << hex;
    }
  }
  return out << '"';
}

}  // namespace async::io
