/*
 * Splits fed bytes into lines and decodes each one. `feed` appends to one buffer, `next` moves two
 * offsets through it, and `finish` lets `next` take an unterminated tail instead of asking for
 * more.
 */
#include "openai/chunk_stream.h"

#include "core/json/parse.h"
#include "core/utf8.h"

namespace tavik::openai {

namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDoneMarker = "[DONE]";
constexpr std::string_view kMarkerPadding = " \t\r\n";

// Consumed bytes are dropped once they make up at least this much and half of the buffer, so
// the buffer stays in proportion to the unread rest at amortised linear cost.
constexpr std::size_t kCompactBytes = 4096;

}  // namespace

std::variant<ChatCompletionChunk, SkippedLine, EndOfStream> read_line(std::string_view line) {
  if (line.substr(0, kDataPrefix.size()) != kDataPrefix) return SkippedLine{};
  const std::string_view payload = line.substr(kDataPrefix.size());
  std::string_view trimmed = payload;
  const std::size_t first = trimmed.find_first_not_of(kMarkerPadding);
  // For the payload " \t[DONE] \r", first is 2 and the last kept byte is 7, so the length is 7 - 2
  // + 1 = 6.
  trimmed = first == std::string_view::npos
                ? std::string_view()
                : trimmed.substr(first, trimmed.find_last_not_of(kMarkerPadding) - first + 1);
  if (trimmed == kDoneMarker) return EndOfStream{};
  return ChatCompletionChunk::from_json(core::json::parse(payload));
}

void ChunkStream::feed(std::string_view bytes) {
  if (ended_) return;
  // With start_ at 5000 and 9000 bytes held, 10000 >= 9000 drops the front and keeps 4000 bytes.
  // scanned_ is never below start_, so the subtraction cannot wrap.
  if (start_ >= kCompactBytes && start_ * 2 >= buffer_.size()) {
    buffer_.erase(0, start_);
    scanned_ -= start_;
    start_ = 0;
  }
  buffer_.append(bytes);
}

void ChunkStream::finish() {
  finished_ = true;
}

ChunkStream::Event ChunkStream::next() {
  while (!ended_) {
    std::string_view line;
    const std::size_t newline = buffer_.find('\n', scanned_);
    if (newline != std::string::npos) {
      line = std::string_view(buffer_).substr(start_, newline - start_);
      // Moving past the line before it is checked keeps a line that raises from being read again
      // by the next call.
      start_ = scanned_ = newline + 1;
    } else if (!finished_) {
      scanned_ = buffer_.size();
      return NeedMore{};
    } else if (start_ < buffer_.size()) {
      line = std::string_view(buffer_).substr(start_);
      start_ = scanned_ = buffer_.size();
    } else {
      break;
    }
    if (!core::utf8::is_valid(line)) throw core::utf8::Malformed();
    auto event = read_line(line);
    if (auto* chunk = std::get_if<ChatCompletionChunk>(&event)) return std::move(*chunk);
    if (std::holds_alternative<EndOfStream>(event)) break;
  }
  ended_ = true;
  buffer_.clear();
  start_ = scanned_ = 0;
  return EndOfStream{};
}

}  // namespace tavik::openai
