#include "openai/chunk_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/event_loop.h"
#include "async/pipe/pipe.h"
#include "core/error.h"
#include "core/json/write.h"
#include "openai/builder.h"
#include "openai/test_chunks.h"
#include "testing/runtime/loop_check.h"

namespace tavik::openai {
namespace {

using core::json::write;
using tavik_testing::run_loop;

// Serves each piece in one `_direct_read` of its own (yielding first, like a real source), so
// the body reaches the reader cut exactly where a case cuts it. After the pieces it raises
// `fail_with` when set, else reports the end.
class PieceReader : public async::io::Reader {
 public:
  explicit PieceReader(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  async::io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }

  async::Async<std::size_t> _direct_read(std::span<char> into) override {
    co_await async::internal::coroutine::pause();
    while (next_ < pieces_.size() && offset_ == pieces_[next_].size()) {
      ++next_;
      offset_ = 0;
    }
    if (next_ == pieces_.size()) {
      if (fail_with) std::rethrow_exception(fail_with);
      co_return 0;
    }
    const std::string& piece = pieces_[next_];
    const std::size_t k = std::min(piece.size() - offset_, into.size());
    std::memcpy(into.data(), piece.data() + offset_, k);
    offset_ += k;
    co_return k;
  }

  std::exception_ptr fail_with;

 private:
  async::io::ReaderBuffer buffer_;
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

// What a caller sees reading `pieces` until the first none: each chunk's compact JSON, then
// "end" (and "rest <bytes>" when the body holds more after the end), or the first error's text.
std::vector<std::string> transcript(std::vector<std::string> pieces, bool fail = false,
                                    std::size_t max_line_bytes = kMaxLineBytes) {
  std::vector<std::string> out;
  run_loop([&]() -> async::Async<void> {
    PieceReader body(std::move(pieces));
    if (fail) body.fail_with = std::make_exception_ptr(core::Failure("connection lost"));
    ChunkReader chunks(body, max_line_bytes);
    try {
      while (auto chunk = co_await chunks.read()) out.push_back(write(chunk->to_json()));
      out.push_back("end");
      const std::string rest = (co_await body.read_all()).to_bytes().str();
      if (!rest.empty()) out.push_back("rest " + rest);
    } catch (const core::Error& e) {
      out.push_back("error " + e.to_string());
    }
  });
  return out;
}

const std::string kMalformed = "error tarrowlang/core/encoding/utf8.Malformed.Malformed";

struct Case {
  int line;
  std::vector<std::string> pieces;
  bool fail;
  std::vector<std::string> want;
};

std::vector<Case> cases() {
  const std::size_t e_acute = kChunkA.find("é");
  return {
      {__LINE__,
       {"da", "ta: " + kChunkA + "\n\ndata", ": " + kChunkB + "\n\ndata: [DONE]\n\n"},
       false,
       {kWrittenA, kWrittenB, "end", "rest \n"}},
      // Cut inside a two-byte character.
      {__LINE__,
       {"data: " + kChunkA.substr(0, e_acute + 1), kChunkA.substr(e_acute + 1) + "\n"},
       false,
       {kWrittenA, "end"}},
      // CRLF line ends, cut between CR and LF; comments, event names, ids, empty lines skipped.
      {__LINE__,
       {": keep-alive\r", "\nevent: message\r\nid: 4\r\n\r", "\ndata: " + kChunkA + "\r",
        "\n: OPENROUTER PROCESSING\r\ndata: " + kChunkB + "\r\ndata: [DONE]\r", "\n"},
       false,
       {kWrittenA, kWrittenB, "end"}},
      // The marker with blanks, tabs and a carriage return around it; nothing after it is read.
      {__LINE__,
       {"data: " + kChunkA + "\ndata:  \t[DONE] \r\n", "data: {broken\n\xff\n"},
       false,
       {kWrittenA, "end", "rest data: {broken\n\xff\n"}},
      {__LINE__, {"data: [DONE]"}, false, {"end"}},
      // "data:" without the blank is skipped, so that marker does not end the stream; the body
      // then ends without one, after an unterminated last line.
      {__LINE__,
       {"data:[DONE]\ndata: " + kChunkA + "\ndata: ", kChunkB},
       false,
       {kWrittenA, kWrittenB, "end"}},
      {__LINE__, {}, false, {"end"}},
      {__LINE__, {"\n\n: only comments\n"}, false, {"end"}},
      // The marker in lower case is no marker, and fails as JSON.
      {__LINE__,
       {"data: " + kChunkA + "\ndata: [done]\n"},
       false,
       {kWrittenA, "error Invalid character 'd' at line 1, column 2"}},
      {__LINE__,
       {"data: {\"id\":1}\n"},
       false,
       {"error JsonDecodeError((, \"Missing 'id' field\"))"}},
      // An error chunk: metadata is required, null accepted.
      {__LINE__,
       {"data: "
        "{\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[],\"error\":{\"code\":502,"
        "\"message\":\"down\",\"metadata\":null}}\n"
        "data: [DONE]\n"},
       false,
       {R"({"id":"r","choices":[],"created":1,"model":"m","error":{"code":502,"message":"down","metadata":null}})",
        "end"}},
      {__LINE__,
       {"data: "
        "{\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[],\"error\":{\"code\":502,"
        "\"message\":\"down\"}}\n"},
       false,
       {"error JsonDecodeError((/error, \"Missing 'metadata' field\"))"}},
      // A line that is not UTF-8 fails, a skipped one as well, and so does an unterminated one.
      {__LINE__,
       {"data: " + kChunkA + "\ndata: \"\xc3", "\x28\"\n"},
       false,
       {kWrittenA, kMalformed}},
      {__LINE__, {": \xc3\x28\ndata: [DONE]\n"}, false, {kMalformed}},
      {__LINE__, {"data: [DONE", "\xe2\x82"}, false, {kMalformed}},
      // A failing source ends the stream with its own error, after the lines it delivered.
      {__LINE__,
       {"data: " + kChunkA + "\n", "data: " + kChunkB},
       true,
       {kWrittenA, "error Failure(\"connection lost\")"}},
  };
}

TEST(ChunkReader, ReadsPiecesAsCut) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(transcript(c.pieces, c.fail), c.want);
  }
}

// However the body is cut into reads, the caller sees the same.
TEST(ChunkReader, ReadsBodiesCutAtEveryPositionAndByteByByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.line);
    std::string body;
    for (const std::string& p : c.pieces) body += p;
    for (std::size_t at = 0; at <= body.size(); ++at) {
      SCOPED_TRACE(at);
      ASSERT_EQ(transcript({body.substr(0, at), body.substr(at)}, c.fail), c.want);
    }
    std::vector<std::string> bytes;
    for (char b : body) bytes.emplace_back(1, b);
    EXPECT_EQ(transcript(bytes, c.fail), c.want);
  }
}

TEST(ChunkReader, LinesHaveACap) {
  const std::string line = "data: " + kChunkA;
  struct Case {
    int line;
    std::size_t cap;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {__LINE__, line.size(), {kWrittenA, "end"}},
      {__LINE__,
       line.size() - 1,
       {"error Failure(\"line longer than " + std::to_string(line.size() - 1) + " bytes\")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(transcript({line + "\n"}, false, c.cap), c.want);
  }
}

// A reply written into a real pipe in small pieces, with pauses between them, assembles into
// one completion.
TEST(ChunkReader, AssemblesAReplyFromAPipe) {
  const std::vector<std::string> pieces = {": hi\r\ndat",
                                           "a: " + kChunkA.substr(0, kChunkA.find("é") + 1),
                                           kChunkA.substr(kChunkA.find("é") + 1) + "\r",
                                           "\n\r\ndata: " + kChunkB + "\r\n", "data: [DONE]\r\n"};
  std::optional<ChatCompletion> completion;
  run_loop([&]() -> async::Async<void> {
    auto [r, w] = async::pipe::pipe();
    async::internal::coroutine::spawn([&w = w, &pieces]() -> async::Async<void> {
      for (const std::string& p : pieces) {
        co_await w.write_string(p);
        co_await async::internal::event_loop::sleep(1);
      }
      w.close();
    });
    ChunkReader chunks(r);
    ChatCompletionBuilder builder;
    while (auto chunk = co_await chunks.read()) builder.add_chunk(*chunk);
    completion = builder.to_chat_completion();
    // The writer may still be paused after its last piece; the pipe stays open until it ends.
    co_await r.read_all();
    r.close();
  });
  ASSERT_TRUE(completion);
  EXPECT_EQ(completion->id, "r");
  ASSERT_EQ(completion->choices.size(), 1u);
  EXPECT_EQ(completion->choices[0].message.content, "A éB 😀");
  EXPECT_EQ(completion->choices[0].finish_reason, ChatCompletionChoiceFinishReason::Stop);
  EXPECT_TRUE(completion->choices[0].message.tool_calls.empty());
}

}  // namespace
}  // namespace tavik::openai
