// The head parser on a browser's request head: fed whole, and fed as a slow sender would send
// it, one byte more on each call (the parser must not look at a byte twice). The reference row
// finds the same head's line ends and copies its bytes once, the least any parser does.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "async/http/head_parser.h"

namespace {

using async::http::HeadParser;

const std::string kHead =
    "GET /v1/task/6f1c2a9e-4b7d-4e0a-8c3f-2d5b9a7e1c40/events?since=120 HTTP/1.1\r\n"
    "Host: localhost:8090\r\n"
    "Connection: keep-alive\r\n"
    "sec-ch-ua: \"Chromium\";v=\"156\", \"Not-A.Brand\";v=\"24\"\r\n"
    "Accept: text/event-stream\r\n"
    "sec-ch-ua-mobile: ?0\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/156.0.0.0 Safari/537.36\r\n"
    "sec-ch-ua-platform: \"Linux\"\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Sec-Fetch-Mode: cors\r\n"
    "Sec-Fetch-Dest: empty\r\n"
    "Referer: http://localhost:8090/\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Accept-Language: en-GB,en;q=0.9\r\n"
    "\r\n";

void BM_HeadWhole(benchmark::State& state) {
  for (auto _ : state) {
    HeadParser parser(HeadParser::Kind::Request);
    if (parser.feed(kHead) != HeadParser::Status::Complete) state.SkipWithError("not complete");
    benchmark::DoNotOptimize(parser.headers().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_HeadWhole);

void BM_HeadByteByByte(benchmark::State& state) {
  const std::string_view head = kHead;
  for (auto _ : state) {
    HeadParser parser(HeadParser::Kind::Request);
    HeadParser::Status status = HeadParser::Status::NeedMore;
    for (std::size_t n = 1; n <= head.size() && status == HeadParser::Status::NeedMore; ++n) {
      status = parser.feed(head.substr(0, n));
    }
    if (status != HeadParser::Status::Complete) state.SkipWithError("not complete");
    benchmark::DoNotOptimize(parser.headers().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_HeadByteByByte);

// Reference: every line end found with memchr and every line copied once.
void BM_ReferenceLineEndsAndOneCopy(benchmark::State& state) {
  std::string copy(kHead.size(), '\0');
  for (auto _ : state) {
    std::size_t lines = 0;
    std::size_t from = 0;
    while (const void* cr = std::memchr(kHead.data() + from, '\r', kHead.size() - from)) {
      const std::size_t at = static_cast<const char*>(cr) - kHead.data();
      std::memcpy(copy.data() + from, kHead.data() + from, at - from);
      from = at + 2;
      ++lines;
    }
    benchmark::DoNotOptimize(lines);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kHead.size()));
}
BENCHMARK(BM_ReferenceLineEndsAndOneCopy);

}  // namespace
