/*
 * Turns a primitive that may accept only a prefix into whole-value output by looping until nothing
 * is left. `write_string` goes through `write`, and both `write` and `write_reader` end in
 * `write_all`. An error from the destination leaves the loop at once, with earlier bytes already
 * written.
 */
#include "async/io/writer.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace async::io {

Async<void> Writer::write_all(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) pos += co_await write_once(bytes.substr(pos));
}

Async<std::size_t> Writer::write_once_vectored(std::span<const std::string_view> pieces) {
  for (std::string_view piece : pieces) {
    if (!piece.empty()) co_return co_await write_once(piece);
  }
  co_return 0;
}

Async<void> Writer::write_all_vectored(std::span<const std::string_view> pieces) {
  // Only the views are copied, so the loop can trim them in place while the caller's span stays
  // unchanged.
  std::vector<std::string_view> rest(pieces.begin(), pieces.end());
  std::size_t first = 0;
  while (true) {
    while (first < rest.size() && rest[first].empty()) ++first;
    if (first == rest.size()) co_return;
    std::size_t n = co_await write_once_vectored(std::span(rest).subspan(first));
    // One call may cover several pieces: for "head", "body!" and n = 6, the first round takes 4
    // and steps on, the second takes 2 and leaves "dy!". An empty piece in between takes 0 and is
    // stepped over.
    while (n > 0) {
      const std::size_t take = std::min(n, rest[first].size());
      rest[first].remove_prefix(take);
      n -= take;
      if (rest[first].empty()) ++first;
    }
  }
}

Async<void> Writer::write(Data data) {
  BytesView view = data.to_bytesview();
  if (view.empty()) co_return;
  co_await write_all(view.view());
}

Async<void> Writer::write_reader(Reader& reader) {
  ReaderBuffer& rb = reader._get_internal_buffer();
  if (rb.len > 0) {
    // The buffered bytes count as unread until they are out, so a failed write keeps them.
    co_await write_all(rb.unread());
    rb.start = 0;
    rb.len = 0;
  }
  // From here the buffer is scratch space: `len` stays 0, and each piece is written out before the
  // next read reuses the memory.
  rb.enlarge_to(Reader::kChunk);
  for (;;) {
    std::size_t k = co_await reader._direct_read(std::span<char>(rb.buf.data(), rb.capacity()));
    if (k == 0) co_return;
    co_await write_all(std::string_view(rb.buf.data(), k));
  }
}

Async<void> Writer::write_string(std::string text) {
  co_await write(Data(Bytes(std::move(text))));
}

}  // namespace async::io
