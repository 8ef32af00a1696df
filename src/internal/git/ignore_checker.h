// Ignore checks of many paths for one walk: for each path, what `git check-ignore <path>` run in
// `cwd` would answer (`IgnoreAnswer`, see check_ignore_process.h): `Ignored` when the last
// pattern that matches it is not a negation and git does not track it, `Failed` when git cannot
// answer for it (no repository, a path outside the repository, beyond a symbolic link or inside
// a submodule).
//
// Asked of git path by path, every answer costs git a scan of the whole index (to see whether
// the path is tracked, which no pattern overrides), so a walk of a large repository costs
// seconds. The checker gets the same answers for less:
//   - once, at the first check: the top of the work tree and `cwd`'s place in it
//     (`git rev-parse`), and the index (`git ls-files -s -t`, see index_paths.h);
//   - a tracked path, or a directory that holds one, is answered at once: not ignored;
//   - any other path inside the work tree is asked of `git check-ignore --no-index`, which
//     applies the same patterns (every .gitignore on the way, .git/info/exclude, the user's
//     global excludes, negations) without scanning the index: a path git does not track gets
//     the answer it would have got from plain check-ignore. Paths in nested repositories are
//     such paths too, judged by the rules of `cwd`'s repository, as check-ignore judges them;
//   - what that cannot vouch for is asked of plain `git check-ignore`, as before: paths that
//     do not lie below `cwd` or the top of the work tree as written, names with pattern
//     characters (git reads a path as a pattern when it looks for it in the index), paths inside
//     a submodule (git fails on them, so once it has failed on one the others of that
//     submodule are answered alike), and every path when the repository could not be read, the
//     index holds a .gitignore that the work tree lacks (sparse checkouts), or the first path
//     that could be answered the fast way is answered otherwise by plain check-ignore (a search
//     path through a symbolic link, say).
//
// The checker lives inside `with_ignore_checker`, whose end closes git's input and waits for
// it to exit; a failure or cancellation of the body ends git instead. git runs without the
// model service's key variables.
//
//   co_await with_ignore_checker(cwd, [&](IgnoreChecker& checker) -> Async<void> {
//     std::vector<IgnoreAnswer> answers = co_await checker.check({"/w/a.log", "/w/b.txt"});
//   });
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/task_group.h"
#include "internal/git/check_ignore_process.h"
#include "internal/git/index_paths.h"

namespace tavik::internal::git {

using async::Async;

class IgnoreChecker {
 public:
  IgnoreChecker(std::string cwd, async::TaskGroup<void>& group);
  ~IgnoreChecker();
  IgnoreChecker(const IgnoreChecker&) = delete;
  IgnoreChecker& operator=(const IgnoreChecker&) = delete;

  // One answer per path (absolute, or relative to `cwd`), in order. Raises only `Cancelled`.
  Async<std::vector<IgnoreAnswer>> check(const std::vector<std::string>& paths);

  // The git processes started so far.
  int processes_started() const { return started_; }
  // The paths asked of git with its index so far.
  std::size_t paths_asked_with_index() const { return asked_with_index_; }

  // Closes git's input and waits for it to exit.
  Async<void> finish();

 private:
  // The repository as the fast answers need it.
  struct Repository {
    std::string top;     // the top of the work tree, as git gives it
    std::string prefix;  // `cwd` relative to it: "" or "a/b/"
    IndexPaths index;
  };
  // How one path is answered.
  struct Route {
    enum class Kind { Tracked, Untracked, Exact, Submodule } kind;
    std::string rel;  // Tracked, Untracked: the path relative to the top; Submodule: its name
  };

  Async<void> load();
  Route route(const std::string& path) const;
  // Checks the first path that has a fast answer against plain check-ignore; a difference
  // leaves every later answer to plain check-ignore.
  Async<void> probe(const std::vector<std::string>& paths);

  std::string cwd_;
  int started_ = 0;
  std::size_t asked_with_index_ = 0;
  bool loaded_ = false;
  bool probed_ = false;
  std::optional<Repository> repository_;
  // With the index, and without it.
  CheckIgnoreProcess exact_;
  CheckIgnoreProcess patterns_;
  // Submodules git has failed on.
  std::set<std::string> failed_submodules_;
};

// Runs body with a checker for `cwd`; git is done with when body returns.
Async<void> with_ignore_checker(std::string cwd, std::function<Async<void>(IgnoreChecker&)> body);

}  // namespace tavik::internal::git
