// Two chunks of one streamed reply, as the service sends them and as we write them back, for
// the tests of the stream parser and of the chunk reader: the first carries the role and a
// non-ASCII text, the second an emoji and the finish reason.
#pragma once

#include <string>

namespace tavik::openai {

inline const std::string kChunkA =
    R"({"id":"r","created":7,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"A é"}}]})";
inline const std::string kChunkB =
    R"({"id":"r","created":7,"model":"m","choices":[{"index":0,"delta":{"content":"B 😀"},"finish_reason":"stop"}]})";
inline const std::string kWrittenA =
    R"({"id":"r","choices":[{"index":0,"delta":{"content":"A é","role":"Assistant"}}],"created":7,"model":"m"})";
inline const std::string kWrittenB =
    R"({"id":"r","choices":[{"index":0,"delta":{"content":"B 😀"},"finish_reason":"stop"}],"created":7,"model":"m"})";

}  // namespace tavik::openai
