#include "openai/chunk_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "core/json/write.h"
#include "openai/builder.h"
#include "openai/test_chunks.h"

namespace tavik::openai {
namespace {

using core::json::write;

// What a reader sees when the body arrives in `pieces`: each chunk's compact JSON, then "end",
// or the text of the first error.
std::vector<std::string> transcript(const std::vector<std::string_view>& pieces) {
  ChunkStream stream;
  std::vector<std::string> out;
  std::size_t fed = 0;
  for (;;) {
    ChunkStream::Event event;
    try {
      event = stream.next();
    } catch (const core::Error& e) {
      out.push_back("error " + e.to_string());
      return out;
    }
    if (const auto* chunk = std::get_if<ChatCompletionChunk>(&event)) {
      out.push_back(write(chunk->to_json()));
    } else if (std::holds_alternative<EndOfStream>(event)) {
      out.push_back("end");
      return out;
    } else if (fed < pieces.size()) {
      stream.feed(pieces[fed++]);
    } else {
      stream.finish();
    }
  }
}

std::vector<std::string> whole(std::string_view body) {
  return transcript({body});
}

struct Case {
  int line;
  std::string body;
  std::vector<std::string> want;
};

std::vector<Case> cases() {
  return {
      {__LINE__,
       "data: " + kChunkA + "\n\ndata: " + kChunkB + "\n\ndata: [DONE]\n\n",
       {kWrittenA, kWrittenB, "end"}},
      // CRLF line ends; comments, event names, ids and empty lines are skipped.
      {__LINE__,
       ": keep-alive\r\nevent: message\r\nid: 4\r\n\r\ndata: " + kChunkA +
           "\r\n\r\n: OPENROUTER PROCESSING\r\ndata: " + kChunkB + "\r\ndata: [DONE]\r\n",
       {kWrittenA, kWrittenB, "end"}},
      // The end marker with blanks, tabs and a carriage return around it.
      {__LINE__, "data: " + kChunkA + "\ndata:  \t[DONE] \r\n", {kWrittenA, "end"}},
      {__LINE__, "data: [DONE]", {"end"}},
      // Nothing after the end marker is read.
      {__LINE__, "data: [DONE]\ndata: {broken\n\xff\n", {"end"}},
      // "data:" without the blank is skipped, so that marker does not end the stream.
      {__LINE__, "data:[DONE]\ndata: " + kChunkA + "\n", {kWrittenA, "end"}},
      // A last line without a line feed is read; a body without the marker ends with it.
      {__LINE__, "data: " + kChunkA + "\ndata: " + kChunkB, {kWrittenA, kWrittenB, "end"}},
      {__LINE__, "", {"end"}},
      {__LINE__, "\n\n: only comments\n", {"end"}},
      // The marker in lower case is no marker, and fails as JSON.
      {__LINE__,
       "data: " + kChunkA + "\ndata: [done]\n",
       {kWrittenA, "error Invalid character 'd' at line 1, column 2"}},
      {__LINE__, "data: \n", {"error Unexpected end of file"}},
      {__LINE__, "data: {\"id\":1}\n", {"error JsonDecodeError((, \"Missing 'id' field\"))"}},
      {__LINE__,
       "data: "
       "{\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"role\":"
       "null}}]}\n",
       {"error JsonDecodeError((/choices/0/delta/role, \"Expected a string\"))"}},
      // A line that is not UTF-8 fails, even one that would be skipped.
      {__LINE__,
       ": \xc3\x28\ndata: [DONE]\n",
       {"error tarrowlang/core/encoding/utf8.Malformed.Malformed"}},
      // An error chunk: metadata is required, null accepted.
      {__LINE__,
       "data: "
       "{\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[],\"error\":{\"code\":502,"
       "\"message\":\"down\"}}\n",
       {"error JsonDecodeError((/error, \"Missing 'metadata' field\"))"}},
      {__LINE__,
       "data: "
       "{\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[],\"error\":{\"code\":502,"
       "\"message\":\"down\",\"metadata\":null}}\n"
       "data: [DONE]\n",
       {R"({"id":"r","choices":[],"created":1,"model":"m","error":{"code":502,"message":"down","metadata":null}})",
        "end"}},
  };
}

TEST(ChunkStream, WholeBodies) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(whole(c.body), c.want);
  }
}

// However the body is cut into reads, the reader sees the same.
TEST(ChunkStream, BodiesSplitAtEveryPositionAndByteByByte) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.line);
    const std::string_view body = c.body;
    for (std::size_t at = 0; at <= body.size(); ++at) {
      SCOPED_TRACE(at);
      ASSERT_EQ(transcript({body.substr(0, at), body.substr(at)}), c.want);
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < body.size(); ++i) bytes.push_back(body.substr(i, 1));
    EXPECT_EQ(transcript(bytes), c.want);
  }
}

TEST(ChunkStream, StaysEndedAndIgnoresLaterBytes) {
  ChunkStream s;
  s.feed("data: [DONE]\n");
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(s.next()));
  s.feed("data: " + kChunkA + "\n");
  s.finish();
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(s.next()));
}

TEST(ChunkStream, NeedsMoreUntilALineIsComplete) {
  ChunkStream s;
  EXPECT_TRUE(std::holds_alternative<ChunkStream::NeedMore>(s.next()));
  s.feed("data: " + kChunkA.substr(0, 10));
  EXPECT_TRUE(std::holds_alternative<ChunkStream::NeedMore>(s.next()));
  s.feed(kChunkA.substr(10) + "\n");
  EXPECT_TRUE(std::holds_alternative<ChatCompletionChunk>(s.next()));
  EXPECT_TRUE(std::holds_alternative<ChunkStream::NeedMore>(s.next()));
}

// A long stream of small pieces, fed in small reads, assembles to one reply.
TEST(ChunkStream, AssemblesALongReply) {
  std::string body;
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    const std::string piece = "p" + std::to_string(i) + " ";
    expected += piece;
    body +=
        "data: {\"id\":\"r\",\"created\":1,\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":"
        "{\"content\":\"" +
        piece +
        "\",\"tool_calls\":[{\"index\":0,\"id\":\"c\",\"function\":{\"name\":\"f\","
        "\"arguments\":\"" +
        std::to_string(i % 10) + "\"}}]}}]}\r\n\r\n";
  }
  body += "data: [DONE]\r\n";
  ChunkStream s;
  ChatCompletionBuilder b;
  std::size_t fed = 0;
  constexpr std::size_t kRead = 1000;
  for (;;) {
    auto event = s.next();
    if (auto* chunk = std::get_if<ChatCompletionChunk>(&event)) {
      b.add_chunk(*chunk);
    } else if (std::holds_alternative<EndOfStream>(event)) {
      break;
    } else if (fed < body.size()) {
      s.feed(std::string_view(body).substr(fed, kRead));
      fed += kRead;
    } else {
      s.finish();
    }
  }
  const ChatCompletion c = b.to_chat_completion();
  ASSERT_EQ(c.choices.size(), 1u);
  EXPECT_EQ(c.choices[0].message.content, expected);
  ASSERT_EQ(c.choices[0].message.tool_calls.size(), 1u);
  EXPECT_EQ(c.choices[0].message.tool_calls[0].function.arguments->size(), 2000u);
}

TEST(ReadLine, OneLine) {
  EXPECT_TRUE(std::holds_alternative<SkippedLine>(read_line("")));
  EXPECT_TRUE(std::holds_alternative<SkippedLine>(read_line("data:" + kChunkA)));
  EXPECT_TRUE(std::holds_alternative<SkippedLine>(read_line(" data: [DONE]")));
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(read_line("data: [DONE]\r")));
  EXPECT_TRUE(std::holds_alternative<EndOfStream>(read_line("data: \n[DONE]\t")));
  const auto event = read_line("data: \t" + kChunkA + " \r");
  ASSERT_TRUE(std::holds_alternative<ChatCompletionChunk>(event));
  EXPECT_EQ(write(std::get<ChatCompletionChunk>(event).to_json()), kWrittenA);
}

}  // namespace
}  // namespace tavik::openai
