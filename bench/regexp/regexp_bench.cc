// Line-search benchmark: runs a pattern over every line of a file, as the file search tool
// does (each line converted to UTF-16 and searched on its own), and the same with the 8-bit
// PCRE2 library in UTF mode, interpreted and JIT-compiled, on the same lines: the two reference
// rows.
//
//   regexp_bench [--lines] PATTERN FILE    one pattern
//   regexp_bench FILE                      one pattern of each kind (kKinds below)
//
// Prints, per engine, the number of matching lines and lines per second, and our speed as a
// multiple of each reference's; with --lines, the 1-based numbers of the matching lines instead
// ("<engine> <number>"). A line on which the engines disagree is reported on stderr, and makes
// the exit status 1.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/utf16.h"
#include "regexp/regexp.h"

namespace {

// Each engine runs over all lines at least this long per round, so short files still give
// stable rates; the engines take turns for kRounds rounds and the best round counts, which
// keeps a busy machine from favouring whichever ran first.
constexpr double kMinSeconds = 0.2;
constexpr int kRounds = 5;

struct Figures {
  std::vector<char> matched;  // per line
  double lines_per_second = 0;
};

Figures measure(const std::vector<std::string>& lines,
                const std::function<bool(const std::string&)>& matches) {
  Figures f;
  f.matched.resize(lines.size());
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  std::size_t done = 0;
  double elapsed = 0;
  do {
    for (std::size_t i = 0; i < lines.size(); ++i) f.matched[i] = matches(lines[i]);
    done += lines.size();
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < kMinSeconds && !lines.empty());
  f.lines_per_second = elapsed > 0 ? static_cast<double>(done) / elapsed : 0;
  return f;
}

pcre2_code* pcre2_compile_or_exit(const std::string& pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                 PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &code, &offset, nullptr);
  if (re == nullptr) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(code, message, sizeof message);
    std::fprintf(stderr, "pcre2: %s at %zu\n", reinterpret_cast<char*>(message), offset);
    std::exit(2);
  }
  return re;
}

// One pattern of each kind the file search meets, for the run without a pattern.
struct Kind {
  const char* name;
  const char* pattern;
};
const Kind kKinds[] = {
    {"literal", "unique_ptr"},
    {"literal-led", "std::[a-z_]+_ptr"},
    {"alternation of literals", "unique_ptr|shared_ptr|weak_ptr"},
    {"alternation, no shared part", "noexcept|constexpr|explicit"},
    {"case-folded literal", "(?i:namespace)"},
    {"anchored", "^#include"},
    {"word boundaries", "\\bconst\\b"},
    {"spaces and a literal", "template\\s*<"},
    {"two literals apart", "size.*const"},
    {"class repeated", "[A-Z_]{10,}"},
    {"back-reference", "(\\w+)\\s+\\1\\b"},
};

struct Engine {
  const char* name;
  Figures figures;
};

// The three engines on the lines, taking turns; false when ours and PCRE2 disagree on a line.
bool run_engines(const std::string& pattern, const std::vector<std::string>& lines,
                 std::vector<Engine>& engines) {
  std::optional<regexp::Regexp> ours;
  try {
    ours.emplace(regexp::compile(pattern));
  } catch (const regexp::RegexpError& e) {
    std::fprintf(stderr, "%s\n", e.to_string().c_str());
    std::exit(2);
  }
  pcre2_code* interpreted = pcre2_compile_or_exit(pattern);
  pcre2_code* jitted = pcre2_compile_or_exit(pattern);
  if (pcre2_jit_compile(jitted, PCRE2_JIT_COMPLETE) != 0) {
    std::fprintf(stderr, "pcre2: JIT unavailable\n");
    std::exit(2);
  }
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  // As the file search does: each line converted to UTF-16 (into one reused buffer) and
  // searched on its own.
  std::u16string units;
  const std::function<bool(const std::string&)> ours_matches = [&](const std::string& line) {
    core::utf16::from_utf8(line, units);
    return ours->execute(units).matched();
  };
  auto pcre2_matches = [&](pcre2_code* code) {
    return std::function<bool(const std::string&)>([&, code](const std::string& line) {
      return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0, 0, data,
                         nullptr) >= 0;
    });
  };
  const std::pair<const char*, std::function<bool(const std::string&)>> runs[] = {
      {"regexp", ours_matches},
      {"pcre2", pcre2_matches(interpreted)},
      {"pcre2-jit", pcre2_matches(jitted)},
  };
  engines.clear();
  for (const auto& [name, matches] : runs) engines.push_back({name, {}});
  for (int round = 0; round < kRounds; ++round) {
    for (std::size_t e = 0; e < engines.size(); ++e) {
      Figures f = measure(lines, runs[e].second);
      if (f.lines_per_second > engines[e].figures.lines_per_second) engines[e].figures = f;
    }
  }
  pcre2_match_data_free(data);
  pcre2_code_free(interpreted);
  pcre2_code_free(jitted);
  bool agree = true;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (engines[0].figures.matched[i] != engines[1].figures.matched[i]) {
      std::fprintf(stderr, "%s: engines disagree on line %zu\n", pattern.c_str(), i + 1);
      agree = false;
    }
  }
  return agree;
}

std::size_t matching(const Engine& e) {
  std::size_t n = 0;
  for (char m : e.figures.matched) n += m;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  bool print_lines = false;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--lines") {
      print_lines = true;
    } else {
      args.emplace_back(argv[i]);
    }
  }
  if (args.size() != 1 && args.size() != 2) {
    std::fprintf(stderr, "usage: regexp_bench [--lines] PATTERN FILE | regexp_bench FILE\n");
    return 2;
  }
  const std::string& path = args.back();
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "cannot read %s\n", path.c_str());
    return 2;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(std::move(line));

  std::vector<Engine> engines;
  if (args.size() == 2) {
    const std::string& pattern = args[0];
    const bool agree = run_engines(pattern, lines, engines);
    if (print_lines) {
      for (const Engine& e : engines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
          if (e.figures.matched[i]) std::printf("%s %zu\n", e.name, i + 1);
        }
      }
      return agree ? 0 : 1;
    }
    std::printf("%zu lines, pattern %s\n", lines.size(), pattern.c_str());
    std::printf("%-10s %14s %16s\n", "engine", "matching lines", "lines/s");
    for (const Engine& e : engines) {
      std::printf("%-10s %14zu %16.0f\n", e.name, matching(e), e.figures.lines_per_second);
    }
    std::printf("regexp / pcre2 time ratio: %.2f\n",
                engines[1].figures.lines_per_second / engines[0].figures.lines_per_second);
    return agree ? 0 : 1;
  }

  // Every kind: our lines per second and, beside each reference's, ours as a multiple of it.
  std::printf("%zu lines of %s\n", lines.size(), path.c_str());
  std::printf("%-28s %-32s %9s %12s %12s %7s %12s %7s\n", "kind", "pattern", "matching", "regexp/s",
              "pcre2/s", "x pcre2", "pcre2-jit/s", "x jit");
  bool agree = true;
  for (const Kind& kind : kKinds) {
    agree = run_engines(kind.pattern, lines, engines) && agree;
    const double ours = engines[0].figures.lines_per_second;
    std::printf("%-28s %-32s %9zu %12.0f %12.0f %7.2f %12.0f %7.2f\n", kind.name, kind.pattern,
                matching(engines[0]), ours, engines[1].figures.lines_per_second,
                ours / engines[1].figures.lines_per_second, engines[2].figures.lines_per_second,
                ours / engines[2].figures.lines_per_second);
  }
  return agree ? 0 : 1;
}
