#include <utility>

#include "internal/git/git.h"
#include "internal/spawn/run.h"

namespace tavik::internal::git {

Async<std::vector<std::string>> check_ignore(std::vector<std::string> paths,
                                             std::optional<std::string> cwd) {
  std::vector<std::string> ignored;
  if (paths.empty()) co_return ignored;
  // The paths go in on standard input and the answers come back, both NUL-separated: no
  // length limit on a command line, and no quoting of names with unusual characters, which git
  // does in its line form.
  std::string input;
  for (const std::string& p : paths) {
    input += p;
    input += '\0';
  }
  const spawn::CompletedProcess run =
      co_await spawn::spawn("git", {"check-ignore", "-z", "--stdin"}, cwd, std::nullopt,
                            std::move(input), std::nullopt, spawn::kModelKeyVariables);
  // 1 is git's answer that none of these paths is ignored.
  if (run.status == 1) co_return ignored;
  run.check();
  std::string_view answer = run.stdout;
  while (!answer.empty()) {
    const std::size_t end = answer.find('\0');
    ignored.emplace_back(answer.substr(0, end));
    if (end == std::string_view::npos) break;
    answer.remove_prefix(end + 1);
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
