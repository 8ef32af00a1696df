// Fuzz target of the event-stream chunk reader and the chunk assembly: a body read whole and
// read in pieces cut at chosen points gives the same transcript (every chunk, then the end or
// the first error, then the assembled completion or the builder's error), whether it is read
// through `ChunkReader` over a byte stream or fed to `ChunkStream`; with a small line cap the
// two readings through `ChunkReader` still agree. Every chunk read writes back to JSON that
// reads to the same chunk.
//
// Input: the line cap for the capped readings (one byte, 0 for none), the number n of piece
// lengths (one byte, taken modulo 16), n bytes of piece lengths (each byte plus one, used in
// turn and over again; no lengths means pieces of one byte), then the body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeinfo>
#include <variant>
#include <vector>

#include "async/async.h"
#include "async/io/reader.h"
#include "async/run_async_main.h"
#include "core/error.h"
#include "core/json/write.h"
#include "openai/builder.h"
#include "openai/chunk_reader.h"
#include "openai/chunk_stream.h"

namespace {

using tavik::openai::ChatCompletionBuilder;
using tavik::openai::ChatCompletionChunk;

// Serves the body in the given pieces, one piece (or as much of it as fits) per read.
class PieceReader : public async::io::Reader {
 public:
  explicit PieceReader(std::vector<std::string_view> pieces) : pieces_(std::move(pieces)) {}

  async::io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }

  async::Async<std::size_t> _direct_read(std::span<char> into) override {
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) co_return 0;
    const std::string_view piece = pieces_[next_];
    const std::size_t k = std::min(piece.size() - offset_, into.size());
    std::memcpy(into.data(), piece.data() + offset_, k);
    offset_ += k;
    co_return k;
  }

 private:
  async::io::ReaderBuffer buffer_;
  std::vector<std::string_view> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

std::string error_text(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const core::Error& e) {
    return std::string("error ") + typeid(e).name() + " " + e.to_string();
  }
}

// Adds the chunks to a builder and gives the transcript: the chunks, the end of the stream or
// its error, then the completion or the builder's error.
class Transcript {
 public:
  void chunk(const ChatCompletionChunk& c) {
    const core::json::Json json = c.to_json();
    if (!(ChatCompletionChunk::from_json(json) == c)) std::abort();
    lines_.push_back(core::json::write(json));
    if (!built_) return;
    try {
      builder_.add_chunk(c);
    } catch (const core::Error&) {
      built_ = std::current_exception();
    }
  }
  std::vector<std::string> finish(std::optional<std::string> failure) {
    lines_.push_back(failure ? *failure : "end");
    if (built_) {
      lines_.push_back(error_text(built_));
    } else {
      try {
        lines_.push_back(core::json::write(builder_.to_chat_completion().to_json()));
      } catch (const core::Error&) {
        lines_.push_back(error_text(std::current_exception()));
      }
    }
    return std::move(lines_);
  }

 private:
  std::vector<std::string> lines_;
  ChatCompletionBuilder builder_;
  std::exception_ptr built_;
};

std::vector<std::string> through_reader(std::vector<std::string_view> pieces,
                                        std::size_t max_line_bytes) {
  std::vector<std::string> out;
  async::run_async_main([&]() -> async::Async<void> {
    PieceReader body(std::move(pieces));
    tavik::openai::ChunkReader chunks(body, max_line_bytes);
    Transcript transcript;
    std::optional<std::string> failure;
    try {
      while (auto chunk = co_await chunks.read()) transcript.chunk(*chunk);
    } catch (const core::Error&) {
      failure = error_text(std::current_exception());
    }
    out = transcript.finish(failure);
  });
  return out;
}

std::vector<std::string> through_stream(const std::vector<std::string_view>& pieces) {
  using tavik::openai::ChunkStream;
  ChunkStream stream;
  Transcript transcript;
  try {
    for (std::size_t i = 0; i <= pieces.size(); ++i) {
      if (i < pieces.size()) {
        stream.feed(pieces[i]);
      } else {
        stream.finish();
      }
      for (;;) {
        ChunkStream::Event event = stream.next();
        if (auto* c = std::get_if<ChatCompletionChunk>(&event)) {
          transcript.chunk(*c);
        } else if (std::holds_alternative<tavik::openai::EndOfStream>(event)) {
          return transcript.finish(std::nullopt);
        } else {
          break;  // NeedMore
        }
      }
    }
  } catch (const core::Error&) {
    return transcript.finish(error_text(std::current_exception()));
  }
  std::abort();  // a finished stream always ends
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cap = data[0];
  const std::size_t n = data[1] % 16;
  if (size < 2 + n) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 2 + n, size - 2 - n);

  std::vector<std::string_view> pieces;
  for (std::size_t at = 0, i = 0; at < body.size(); ++i) {
    const std::size_t length = n == 0 ? 1 : std::size_t{data[2 + i % n]} + 1;
    pieces.push_back(body.substr(at, length));
    at += pieces.back().size();
  }
  const std::vector<std::string_view> whole{body};

  const std::vector<std::string> expected = through_reader(whole, tavik::openai::kMaxLineBytes);
  if (through_reader(pieces, tavik::openai::kMaxLineBytes) != expected) std::abort();
  if (through_stream(whole) != expected) std::abort();
  if (through_stream(pieces) != expected) std::abort();
  if (cap > 0 && through_reader(whole, cap) != through_reader(pieces, cap)) std::abort();
  return 0;
}
