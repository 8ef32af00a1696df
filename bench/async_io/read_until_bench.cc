// Reading one long line that arrives in small pieces: the time per byte must stay flat as the
// line grows (the read buffer grows geometrically, so each byte is copied a bounded number of
// times), and so must writing a large value through a writer that takes small pieces.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>

#include "async/internal/coroutine/coroutine.h"
#include "async/io/reader.h"
#include "async/io/writer.h"

namespace {

using async::Async;

// Serves `stream` in pieces of at most `piece` bytes.
class PieceReader : public async::io::Reader {
 public:
  PieceReader(const std::string& stream, std::size_t piece) : stream_(stream), piece_(piece) {}
  async::io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override {
    std::size_t k = std::min({piece_, into.size(), stream_.size() - pos_});
    std::memcpy(into.data(), stream_.data() + pos_, k);
    pos_ += k;
    co_return k;
  }

 private:
  async::io::ReaderBuffer buffer_;
  const std::string& stream_;
  std::size_t piece_;
  std::size_t pos_ = 0;
};

class PieceWriter : public async::io::Writer {
 public:
  explicit PieceWriter(std::size_t piece) : piece_(piece) {}
  Async<std::size_t> write_once(std::string_view bytes) override {
    std::size_t k = std::min(piece_, bytes.size());
    written += k;
    co_return k;
  }
  std::size_t written = 0;

 private:
  std::size_t piece_;
};

template <class F>
void run(F body) {
  auto c = async::internal::coroutine::spawn(std::move(body));
  async::internal::coroutine::reschedule();
  c->unwrap();
}

void BM_ReadUntilLongLine(benchmark::State& state) {
  std::string stream(static_cast<std::size_t>(state.range(0)), 'x');
  stream += "\n";
  for (auto _ : state) {
    PieceReader reader(stream, 100);
    run([&]() -> Async<void> {
      auto line = co_await reader.read_until("\n");
      benchmark::DoNotOptimize(line);
    });
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadUntilLongLine)->RangeMultiplier(4)->Range(1 << 14, 1 << 24);

void BM_WriteLarge(benchmark::State& state) {
  std::string value(static_cast<std::size_t>(state.range(0)), 'y');
  async::io::Bytes bytes(value);
  for (auto _ : state) {
    PieceWriter writer(4096);
    run([&]() -> Async<void> { co_await writer.write(bytes); });
    benchmark::DoNotOptimize(writer.written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_WriteLarge)->RangeMultiplier(16)->Range(1 << 12, 1 << 24);

}  // namespace
