/*
 * Creates the storage that copies of a Bytes share, checks the range of a BytesView, and renders
 * bytes as a printable literal, which the stream operator also uses.
 */
#include "async/io/bytes.h"

#include <cstdlib>

namespace async::io {

Bytes::Bytes(std::string bytes) {
  // Empty input leaves storage_ null, which size() and data() treat as zero bytes.
  if (!bytes.empty()) storage_ = std::make_shared<const std::string>(std::move(bytes));
}

// bytes_ is declared before end_ and so is initialized first; the size must come from it, as the
// parameter has been moved from.
BytesView::BytesView(Bytes bytes) : bytes_(std::move(bytes)), start_(0), end_(bytes_.size()) {}

BytesView::BytesView(Bytes bytes, std::size_t start, std::size_t end)
    : bytes_(std::move(bytes)), start_(start), end_(end) {
  // Without the first test, end_ - start_ would wrap around to a huge size.
  if (start_ > end_ || end_ > bytes_.size()) std::abort();
}

std::string bytes_literal(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "b\"";
  out.reserve(bytes.size() + 3);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0x80 would be negative and index outside kHex.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F && c != '"' && c != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
    }
  }
  out.push_back('"');
  return out;
}

std::ostream& operator<<(std::ostream& out, const Bytes& bytes) {
  return out << bytes_literal(bytes.view());
}

}  // namespace async::io
