// search_files beside grep and ripgrep, with the ignore rules and without.
//
// On a tree of its own (a generated git repository of source-like files with an ignored build
// directory) or on an outside one (`--dir`, a git work tree such as the one
// bench/search/make_header_tree makes), times for each pattern:
//   - grep -rnI -C2 with the tree's top-level ignore patterns as --exclude/--exclude-dir (and
//     .git left out), and ripgrep with its own reading of the ignore rules (hidden files
//     searched, .git left out): the reference rows for search_files with the ignore rules on;
//   - grep -rnI -C2 and ripgrep -uu over everything, .git included: the reference rows for
//     search_files with respect_gitignore false.
// The rows take turns, five rounds after one that warms the page cache; each row shows its
// median. The check that matters is that the tool finds what grep finds: the tool's count of
// matching lines against grep's count in the files the tool can read (it passes over files that
// are not UTF-8), and each of the 200 hits it shows among grep's. ripgrep is installed by
// bench/setup; without it its rows are left out.
//
//   search_bench [--files N] [PATTERN...]     the generated tree of N files (default 10,000)
//   search_bench --dir DIR [PATTERN...]       an outside work tree

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "async/async.h"
#include "async/internal/event_loop/event_loop.h"
#include "core/json/json.h"
#include "core/utf8.h"
#include "tools/search_files/search_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = core::json::Json;

constexpr int kRounds = 5;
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

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What one row found: the matching lines as (path, line number), the tool's total count (it
// shows at most 200 of them), and its time in each round.
struct Found {
  std::int64_t total = 0;
  std::set<std::pair<std::string, std::int64_t>> lines;
  std::vector<double> ms;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

Found run_tool(const std::string& root, const std::string& pattern, bool respect_gitignore) {
  Found out;
  const Json args = Json{{"path", "."},
                         {"regex", pattern},
                         {"kind", "regex"},
                         {"respect_gitignore", respect_gitignore}};
  async::internal::event_loop::with_event_loop([&]() -> async::Async<void> {
    const auto tool = tavik::tools::search_files::new_(root);
    const auto start = Clock::now();
    const auto result = co_await tool.call(args);
    out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!result.is_ok()) {
      std::cerr << "search failed: " << result.failure()->message << "\n";
      std::exit(1);
    }
    const Json data = result.ok_value()->to_json()[1];
    out.total = data["total_matches"].get<std::int64_t>();
    for (const Json& hit : data["results"]) {
      out.lines.emplace(hit["path"].get<std::string>(), hit["line_number"].get<std::int64_t>());
    }
  });
  return out;
}

// Runs a grep-like command in `root` whose output names each file followed by a NUL, then
// "<line>:" for a matching line and "<line>-" for a context line.
Found run_command(const std::string& root, const std::string& command) {
  Found out;
  const std::string full = "cd " + quoted(root) + " && " + command;
  const auto start = Clock::now();
  FILE* pipe = ::popen(full.c_str(), "r");
  std::string text;
  char buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  out.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nul = text.find('\0', at);
    if (nul == std::string::npos) break;
    std::string path = text.substr(at, nul - at);
    std::size_t p = nul + 1, digits = p;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    const bool match = digits > p && digits < text.size() && text[digits] == ':';
    std::size_t end = text.find('\n', nul);
    at = end == std::string::npos ? text.size() : end + 1;
    // A group separator "--" may stand before the next file name.
    while (text.compare(at, 3, "--\n") == 0) at += 3;
    if (!match) continue;
    if (path.rfind("./", 0) == 0) path.erase(0, 2);
    out.lines.emplace(std::move(path), std::stoll(text.substr(p, digits - p)));
  }
  out.total = static_cast<std::int64_t>(out.lines.size());
  return out;
}

// grep's options for the patterns of the tree's top-level .gitignore that it can express: a
// name or a glob of a name ("*.gz") as --exclude, the same with a trailing "/" as
// --exclude-dir. Patterns it cannot express are reported, since grep then searches more.
std::string grep_exclusions(const std::string& root) {
  std::string options = " --exclude-dir=.git";
  std::ifstream file(root + "/.gitignore");
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] == '#') continue;
    const bool directory = line.back() == '/';
    const std::string name = directory ? line.substr(0, line.size() - 1) : line;
    if (name.empty() || name[0] == '!' || name.find('/') != std::string::npos) {
      std::fprintf(stderr, "grep cannot leave out what %s ignores; its counts will differ\n",
                   line.c_str());
      continue;
    }
    options += (directory ? " --exclude-dir=" : " --exclude=") + quoted(name);
  }
  return options;
}

bool have_ripgrep() {
  return std::system("rg --version >/dev/null 2>&1") == 0;
}

// Whether the file is text the tool searches (UTF-8); remembered per path.
bool readable_as_text(const std::string& root, const std::string& path,
                      std::map<std::string, bool>& known) {
  auto it = known.find(path);
  if (it != known.end()) return it->second;
  std::ifstream in(root + "/" + path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return known[path] = core::utf8::is_valid(bytes.str());
}

struct Row {
  std::string name;
  std::function<Found()> run;
  Found found;
};

// The rows of one pattern, taking turns.
void measure(std::vector<Row>& rows) {
  for (Row& row : rows) row.run();  // warms the page cache
  for (int round = 0; round < kRounds; ++round) {
    for (Row& row : rows) {
      Found next = row.run();
      const double ms = next.ms[0];
      std::vector<double> times = std::move(row.found.ms);
      times.push_back(ms);
      row.found = std::move(next);
      row.found.ms = std::move(times);
    }
  }
}

// Whether the tool (row `tool`) found what grep (row `grep`) found in the files it reads.
bool agrees(const std::string& root, const Found& tool, const Found& grep,
            std::map<std::string, bool>& known, std::int64_t& grep_in_text) {
  grep_in_text = 0;
  for (const auto& line : grep.lines) {
    if (readable_as_text(root, line.first, known)) ++grep_in_text;
  }
  bool same = tool.total == grep_in_text;
  for (const auto& hit : tool.lines) same = same && grep.lines.count(hit) == 1;
  return same;
}

}  // namespace

int main(int argc, char** argv) {
  int files = 10000;
  std::string outside;
  std::vector<std::string> patterns;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--files" && i + 1 < argc) {
      files = std::atoi(argv[++i]);
    } else if (arg == "--dir" && i + 1 < argc) {
      outside = argv[++i];
    } else {
      patterns.push_back(arg);
    }
  }
  fs::path root;
  if (outside.empty()) {
    char dir_template[] = "/tmp/search-bench.XXXXXX";
    root = fs::canonical(::mkdtemp(dir_template));
    make_tree(root, files);
    if (patterns.empty()) patterns = {"retry_after\\([0-9]+\\)"};
    std::printf("generated tree of %d files under %s\n", files, root.c_str());
  } else {
    root = fs::canonical(outside);
    if (patterns.empty())
      patterns = {"PTHREAD_MUTEX_ROBUST", "return", "unique_ptr|shared_ptr|weak_ptr"};
    std::printf("tree %s\n", root.c_str());
  }
  const std::string dir = root.string();
  const bool rg = have_ripgrep();
  if (!rg) std::printf("ripgrep not installed (bench/setup installs it): its rows are left out\n");
  const std::string excluded = grep_exclusions(dir);
  std::map<std::string, bool> known;
  bool all_agree = true;

  for (const std::string& pattern : patterns) {
    const std::string p = quoted(pattern);
    std::vector<Row> rows;
    const auto add = [&](std::string name, std::function<Found()> run) {
      rows.push_back(Row{std::move(name), std::move(run), {}});
    };
    add("grep -rnI -C2, ignored left out",
        [&] { return run_command(dir, "grep -rnI -C2 -Z -E" + excluded + " -e " + p + " ."); });
    if (rg) {
      add("ripgrep -n -C2 --hidden",
          [&] { return run_command(dir, "rg -n -C2 --null --hidden -g '!.git' -e " + p + " ."); });
    }
    add("search_files, ignore rules on", [&] { return run_tool(dir, pattern, true); });
    add("grep -rnI -C2, everything",
        [&] { return run_command(dir, "grep -rnI -C2 -Z -E -e " + p + " ."); });
    if (rg) {
      add("ripgrep -n -C2 -uu",
          [&] { return run_command(dir, "rg -n -C2 --null -uu -e " + p + " ."); });
    }
    add("search_files, respect_gitignore false", [&] { return run_tool(dir, pattern, false); });
    measure(rows);

    const std::size_t grep_on = 0, tool_on = rg ? 2 : 1, grep_off = tool_on + 1,
                      tool_off = rg ? 5 : 3;
    std::printf("\npattern %s\n", pattern.c_str());
    std::printf("%-40s %10s %14s %10s\n", "run (median of 5)", "ms", "matching lines", "x grep");
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::size_t grep_row = r < grep_off ? grep_on : grep_off;
      const double ms = median(rows[r].found.ms);
      std::printf("%-40s %10.1f %14lld %10.2f\n", rows[r].name.c_str(), ms,
                  static_cast<long long>(rows[r].found.total),
                  median(rows[grep_row].found.ms) / ms);
    }
    std::int64_t in_text_on = 0, in_text_off = 0;
    const bool on = agrees(dir, rows[tool_on].found, rows[grep_on].found, known, in_text_on);
    const bool off = agrees(dir, rows[tool_off].found, rows[grep_off].found, known, in_text_off);
    std::printf("search_files / grep time, ignore rules on: %.2f, off: %.2f\n",
                median(rows[tool_on].found.ms) / median(rows[grep_on].found.ms),
                median(rows[tool_off].found.ms) / median(rows[grep_off].found.ms));
    std::printf("same lines as grep in UTF-8 files: rules on %s (%lld), off %s (%lld)\n",
                on ? "yes" : "NO", static_cast<long long>(in_text_on), off ? "yes" : "NO",
                static_cast<long long>(in_text_off));
    all_agree = all_agree && on && off;
  }
  if (outside.empty()) fs::remove_all(root);
  return all_agree ? 0 : 1;
}
