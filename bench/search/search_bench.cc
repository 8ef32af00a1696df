// search_files beside grep on one generated tree.
//
// Makes a git repository of about 10,000 source-like files in a few hundred directories, with
// an ignored build directory, then times a regex search with the ignore rules (the tool as the
// model calls it) and `grep -rn -C2` over the same files (the build and .git directories left
// out, so both have the same files to read), checks that both found the same lines, and prints
// both times, their ratio, and the time of the search without the ignore rules. Each time is
// the best of a few runs after a first one that warms the page cache.
//
//   search_bench [FILES] [PATTERN]

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <utility>

#include "async/async.h"
#include "async/internal/event_loop/event_loop.h"
#include "core/json/json.h"
#include "core/json/parse.h"
#include "tools/search_files/search_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = core::json::Json;

constexpr int kRuns = 3;
constexpr int kFilesPerDirectory = 32;

const char* const kWords[] = {"let",    "value",  "match",  "result", "buffer", "index",  "count",
                              "parse",  "render", "config", "error",  "return", "string", "items",
                              "length", "offset", "module", "import", "fn",     "struct"};

// A file of 30 to 90 lines that reads a little like code; about one line in forty holds
// "retry_after".
std::string source_text(std::mt19937& random) {
  std::string text = "///|\n";
  const int lines = 30 + static_cast<int>(random() % 61);
  for (int i = 0; i < lines; ++i) {
    const int indent = static_cast<int>(random() % 4) * 2;
    text.append(indent, ' ');
    const int words = 3 + static_cast<int>(random() % 8);
    for (int w = 0; w < words; ++w) {
      if (w) text += ' ';
      text += kWords[random() % std::size(kWords)];
    }
    if (random() % 40 == 0) text += " retry_after(" + std::to_string(random() % 1000) + ")";
    text += random() % 3 == 0 ? " {\n" : ";\n";
  }
  return text;
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

void make_tree(const fs::path& root, int files) {
  std::mt19937 random(42);
  if (std::system(("git -C '" + root.string() + "' init -q").c_str()) != 0) std::abort();
  write(root / ".gitignore", "build/\n*.tmp\n");
  for (int i = 0; i < files; ++i) {
    const int dir = i / kFilesPerDirectory;
    const fs::path directory =
        root / ("pkg_" + std::to_string(dir / 16)) / ("mod_" + std::to_string(dir % 16));
    write(directory / ("file_" + std::to_string(i) + ".trw"), source_text(random));
  }
  // Ignored output that would match too.
  for (int i = 0; i < 200; ++i) {
    write(root / "build" / ("out_" + std::to_string(i) + ".trw"), "retry_after(1)\n");
  }
}

struct Search {
  double ms = 0;
  std::int64_t total = 0;
  std::set<std::pair<std::string, std::int64_t>> shown;
};

Search run_search(const std::string& root, const std::string& pattern, bool respect_gitignore) {
  Search out;
  const Json args = Json{{"path", "."},
                         {"regex", pattern},
                         {"kind", "regex"},
                         {"respect_gitignore", respect_gitignore}};
  async::internal::event_loop::with_event_loop([&]() -> async::Async<void> {
    const auto tool = tavik::tools::search_files::new_(root);
    const auto start = Clock::now();
    const auto result = co_await tool.call(args);
    out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!result.is_ok()) {
      std::cerr << "search failed: " << result.failure()->message << "\n";
      std::exit(1);
    }
    const Json data = result.ok_value()->to_json()[1];
    out.total = data["total_matches"].get<std::int64_t>();
    for (const Json& hit : data["results"]) {
      out.shown.emplace(hit["path"].get<std::string>(), hit["line_number"].get<std::int64_t>());
    }
  });
  return out;
}

struct Grep {
  double ms = 0;
  std::set<std::pair<std::string, std::int64_t>> hits;
};

// Match lines of `grep -rn -C2` are "path:line:text", context lines "path-line-text"; the
// generated names hold neither ":" nor "-".
Grep run_grep(const std::string& root, const std::string& pattern) {
  Grep out;
  const std::string command = "cd '" + root +
                              "' && grep -rn -C2 --exclude-dir=.git --exclude-dir=build -E '" +
                              pattern + "' .";
  const auto start = Clock::now();
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  out.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    const std::size_t mark = line.find_first_of(":-");
    if (mark == std::string_view::npos || line[mark] != ':') continue;
    const std::size_t second = line.find(':', mark + 1);
    std::string path(line.substr(0, mark));
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    out.hits.emplace(path, std::stoll(std::string(line.substr(mark + 1, second - mark - 1))));
  }
  return out;
}

template <class F>
auto best_of(F run) {
  run();  // warms the page cache
  auto best = run();
  for (int i = 1; i < kRuns; ++i) {
    auto next = run();
    if (next.ms < best.ms) best = std::move(next);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  const int files = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::string pattern = argc > 2 ? argv[2] : "retry_after\\([0-9]+\\)";
  char dir_template[] = "/tmp/search-bench.XXXXXX";
  const fs::path root = fs::canonical(::mkdtemp(dir_template));
  make_tree(root, files);

  const Search search = best_of([&] { return run_search(root, pattern, true); });
  const Grep grep = best_of([&] { return run_grep(root, pattern); });
  const Search unfiltered = best_of([&] { return run_search(root, pattern, false); });

  bool same = search.total == static_cast<std::int64_t>(grep.hits.size());
  for (const auto& hit : search.shown) same = same && grep.hits.count(hit) == 1;

  std::printf("%d files under %s, pattern %s\n", files, root.c_str(), pattern.c_str());
  std::printf("%-44s %10s %10s\n", "run", "ms", "matches");
  std::printf("%-44s %10.1f %10zu\n", "grep -rn -C2 (reference)", grep.ms, grep.hits.size());
  std::printf("%-44s %10.1f %10lld\n", "search_files, ignore rules on", search.ms,
              static_cast<long long>(search.total));
  std::printf("%-44s %10.1f %10lld\n", "search_files, respect_gitignore false", unfiltered.ms,
              static_cast<long long>(unfiltered.total));
  std::printf("search_files / grep time ratio: %.2f\n", search.ms / grep.ms);
  std::printf("same lines found: %s\n", same ? "yes" : "NO");
  fs::remove_all(root);
  return same ? 0 : 1;
}
