// The event-stream reader of a streamed reply.
//
// The body is server-sent events: lines ending in a line feed (a carriage return before it
// stays part of the line). A line beginning with the six characters "data: " carries one JSON
// chunk, or the end marker "[DONE]" (blanks, tabs, carriage returns and line feeds around it
// allowed); every other line (event names, comments beginning with a colon, ids, empty lines,
// "data:" without the blank) is skipped. A body that ends without the marker ends the stream
// after its last line, an unterminated last line included.
//
// Two layers:
// - read_line gives the meaning of one line; a reader that yields lines (the byte stream's
//   read_until with "\n", which also checks each line as strict UTF-8) needs nothing more.
// - ChunkStream is fed the body's bytes in pieces of any size, splits them into lines, checks
//   each line as strict UTF-8 and yields chunks. It remembers how far it has looked for a line
//   feed, so a slow sender costs no rescans, and holds only the unread rest of the body.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "openai/chunk.h"

namespace tavik::openai {

// A line that carries no chunk.
struct SkippedLine {};
// The end of the stream: the "[DONE]" marker or the end of the body.
struct EndOfStream {};

// One line of the body without its line feed: a chunk, a skipped line or the end marker.
// Raises core::json::ParseError when a data line's payload is not JSON (an empty payload
// included) and core::json::JsonDecodeError when it is no chunk.
std::variant<ChatCompletionChunk, SkippedLine, EndOfStream> read_line(std::string_view line);

class ChunkStream {
 public:
  // Every complete line has been used: feed more bytes, or finish.
  struct NeedMore {};

  using Event = std::variant<ChatCompletionChunk, NeedMore, EndOfStream>;

  // Appends the next bytes of the body. Bytes after the end of the stream are ignored.
  void feed(std::string_view bytes);

  // Tells that the body has ended; an unterminated last line becomes readable.
  void finish();

  // The next chunk, NeedMore, or EndOfStream (and EndOfStream from then on). A line that
  // fails raises, as read_line does, or core::utf8::Malformed when it is not UTF-8; the line is
  // used up either way.
  Event next();

 private:
  std::string buffer_;
  std::size_t start_ = 0;    // first byte of the current line
  std::size_t scanned_ = 0;  // bytes before this hold no line feed after start_
  bool finished_ = false;
  bool ended_ = false;
};

}  // namespace tavik::openai
