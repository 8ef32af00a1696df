#include <utility>

#include "internal/git/git.h"
#include "internal/spawn/run.h"

namespace tavik::internal::git {

namespace {

constexpr std::string_view kBlank = " \n\r\t";

// The paths in runs whose arguments stay within kCheckIgnoreRunBytes (a longer path goes alone).
std::vector<std::vector<std::string>> runs_of(std::vector<std::string> paths) {
  std::vector<std::vector<std::string>> runs;
  std::size_t bytes = 0;
  for (std::string& p : paths) {
    const std::size_t cost = p.size() + 1;
    if (runs.empty() || (bytes + cost > kCheckIgnoreRunBytes && !runs.back().empty())) {
      runs.emplace_back();
      bytes = 0;
    }
    runs.back().push_back(std::move(p));
    bytes += cost;
  }
  return runs;
}

}  // namespace

Async<std::vector<std::string>> check_ignore(std::vector<std::string> paths,
                                             std::optional<std::string> cwd) {
  std::vector<std::string> ignored;
  for (std::vector<std::string>& run_paths : runs_of(std::move(paths))) {
    std::vector<std::string> args = {"check-ignore", "--"};
    args.insert(args.end(), std::make_move_iterator(run_paths.begin()),
                std::make_move_iterator(run_paths.end()));
    const spawn::CompletedProcess run =
        co_await spawn::spawn("git", std::move(args), cwd, std::nullopt, std::nullopt, std::nullopt,
                              spawn::kModelKeyVariables);
    // 1 is git's answer that none of these paths is ignored.
    if (run.status == 1) continue;
    run.check();
    const std::string_view out = run.stdout;
    const std::size_t first = out.find_first_not_of(kBlank);
    if (first == std::string_view::npos) continue;
    const std::string_view trimmed = out.substr(first, out.find_last_not_of(kBlank) - first + 1);
    std::size_t start = 0;
    while (true) {
      const std::size_t newline = trimmed.find('\n', start);
      ignored.emplace_back(trimmed.substr(
          start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
      if (newline == std::string_view::npos) break;
      start = newline + 1;
    }
  }
  co_return ignored;
}

Async<bool> is_ignored(std::string path, std::optional<std::string> cwd) {
  const std::vector<std::string> ignored = co_await check_ignore({path}, std::move(cwd));
  for (const std::string& line : ignored) {
    if (line == path) co_return true;
  }
  co_return false;
}

}  // namespace tavik::internal::git
