/*
 * Pulls lines from the reader until one yields a chunk or ends the stream, decoding each with
 * `read_line`.
 */
#include "openai/chunk_reader.h"

#include <string>
#include <utility>
#include <variant>

#include "openai/chunk_stream.h"

namespace tavik::openai {

async::Async<std::optional<ChatCompletionChunk>> read(async::io::Reader& reader,
                                                      std::size_t max_line_bytes) {
  for (;;) {
    std::optional<std::string> line = co_await reader.read_until("\n", max_line_bytes);
    if (!line) co_return std::nullopt;
    auto event = read_line(*line);
    if (auto* chunk = std::get_if<ChatCompletionChunk>(&event)) co_return std::move(*chunk);
    // A SkippedLine matches neither test, so the loop goes on to the next line.
    if (std::holds_alternative<EndOfStream>(event)) co_return std::nullopt;
  }
}

}  // namespace tavik::openai
