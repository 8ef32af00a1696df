// `Writer`: the output side of every byte stream (files, pipe write ends, TCP and TLS
// connections, the HTTP sender and bodies).
//
// A writer type implements one primitive:
//   `write_once(bytes)`  writes a prefix of `bytes` and returns its size: at least 1 for a
//                        non-empty range (it suspends until it can write, or raises), never more
//                        than `bytes.size()`. `bytes` stays valid until it returns.
// and receives the operations written once here. A type whose destination takes several pieces
// in one call (a socket's writev) may also supply `write_once_vectored`, so that a message made
// of pieces (a head, a body, a framing line) leaves in one system call without being copied
// together first. Errors of the destination pass through
// unchanged; bytes written before an error stay written. A writer is used by one coroutine at a
// time: two interleaved `write`s could mix their bytes.
//
//   co_await writer.write(Data(nlohmann::ordered_json::object()));
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "async/internal/coroutine/async.h"
#include "async/io/data.h"
#include "async/io/reader.h"

namespace async::io {

class Writer {
 public:
  virtual ~Writer() = default;

  virtual Async<std::size_t> write_once(std::string_view bytes) = 0;

  // Writes a prefix of the pieces taken one after another and returns its size, as
  // `write_once` does for one range (at least 1 unless all are empty). The pieces stay valid
  // until it returns. By default, `write_once` of the first piece that is not empty.
  virtual Async<std::size_t> write_once_vectored(std::span<const std::string_view> pieces);

  // Writes the pieces whole, in order, by as many `write_once_vectored` calls as it takes.
  Async<void> write_all_vectored(std::span<const std::string_view> pieces);

  // Writes the value whole, in order, by as many `write_once` calls as it takes; an empty value
  // makes none.
  Async<void> write(Data data);

  // Copies `reader` to its end: first its buffered bytes, then the rest through the reader's own
  // buffer, in pieces of at most its capacity. The reader's buffer is empty afterwards. A writer
  // type may supply its own.
  virtual Async<void> write_reader(Reader& reader);

  // Writes the text's UTF-8 bytes.
  Async<void> write_string(std::string text);

 protected:
  // The loop of `write` over bytes the caller keeps alive.
  Async<void> write_all(std::string_view bytes);
};

}  // namespace async::io
