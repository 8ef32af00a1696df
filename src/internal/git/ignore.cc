#include <utility>

#include "core/lines.h"
#include "core/trim.h"
#include "internal/git/git.h"
#include "internal/spawn/run.h"

namespace tavik::internal::git {

namespace {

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
  std::vector<std::vector<std::string>> runs = runs_of(std::move(paths));
  for (std::vector<std::string>& run_paths : runs) {
    std::vector<std::string> args = {"check-ignore", "--"};
    args.insert(args.end(), std::make_move_iterator(run_paths.begin()),
                std::make_move_iterator(run_paths.end()));
    const spawn::CompletedProcess run =
        co_await spawn::spawn("git", std::move(args), cwd, std::nullopt, std::nullopt, std::nullopt,
                              spawn::kModelKeyVariables);
    // 1 is git's answer that none of these paths is ignored.
    if (run.status == 1) continue;
    run.check();
    const std::string_view trimmed = core::trim(run.stdout);
    if (trimmed.empty()) continue;
    for (const std::string_view line : core::split_lines(trimmed)) ignored.emplace_back(line);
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
