// Encodes a file with cl100k_base: prints its token count and the encoder's throughput, or
// with --ids the token ids, one a line.
//
//   bench_tokenizer [--ids] FILE
//
// Throughput is the file's size in bytes (10^6 to the MB) over the mean time of one encode,
// the UTF-8 to UTF-16 conversion included; building the encoding is not timed. Small files
// are encoded repeatedly until the runs add up to kMinimumTiming.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/error.h"
#include "internal/tiktoken/encoding.h"

namespace {

constexpr std::chrono::duration<double> kMinimumTiming{1.0};

int usage() {
  std::cerr << "usage: bench_tokenizer [--ids] FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool ids = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--ids") {
      ids = true;
    } else if (path.empty() && !arg.starts_with("-")) {
      path = arg;
    } else {
      return usage();
    }
  }
  if (path.empty()) return usage();

  std::string text;
  try {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw std::ios_base::failure("cannot open");
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (file.bad()) throw std::ios_base::failure("cannot read");
  } catch (const std::ios_base::failure&) {
    std::cerr << "bench_tokenizer: cannot read " << path << "\n";
    return 1;
  }

  try {
    using tavik::internal::tiktoken::cl100k_base;
    const auto encoding = cl100k_base();
    if (ids) {
      std::string out;
      for (std::int32_t id : encoding.encode(std::string_view(text))) {
        out += std::to_string(id);
        out += '\n';
      }
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    }
    using Clock = std::chrono::steady_clock;
    std::size_t tokens = 0;
    int runs = 0;
    const Clock::time_point start = Clock::now();
    std::chrono::duration<double> elapsed{0};
    do {
      tokens = encoding.encode(std::string_view(text)).size();
      ++runs;
      elapsed = Clock::now() - start;
    } while (elapsed < kMinimumTiming);
    const double seconds = elapsed.count() / runs;
    std::printf("tokens: %zu\nbytes: %zu\nruns: %d\nthroughput: %.2f MB/s\n", tokens, text.size(),
                runs, text.size() / 1e6 / seconds);
  } catch (const core::Error& e) {
    std::cerr << "bench_tokenizer: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
