#include "async/io/writer.h"

#include <span>
#include <utility>

namespace async::io {

Async<void> Writer::write_all(std::string_view bytes) {
  std::size_t pos = 0;
  while (pos < bytes.size()) pos += co_await write_once(bytes.substr(pos));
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
