#include "internal/git/ignore_checker.h"

#include <cstdlib>
#include <map>
#include <span>
#include <utility>

#include "async/pipe/pipe.h"
#include "async/process/process.h"
#include "async/try_await.h"
#include "internal/spawn/run.h"

namespace tavik::internal::git {

namespace {

namespace process = async::process;

// A run of git to its end: the exit status (-1 when git could not be started or read) and the
// standard output as git wrote it, bytes and all. The error output is read and dropped.
struct GitRun {
  int status = -1;
  std::string out;
};

Async<std::string> read_to_end(async::pipe::PipeRead& from) {
  std::string bytes;
  char buffer[64 * 1024];
  while (true) {
    const std::size_t n = co_await from.read(std::span<char>(buffer, sizeof buffer));
    if (n == 0) break;
    bytes.append(buffer, n);
  }
  from.close();
  co_return bytes;
}

Async<GitRun> run_git(std::vector<std::string> args, std::string cwd, int& started) {
  GitRun run;
  const async::Outcome<void> ran = co_await async::try_await([&]() -> Async<void> {
    auto [out_end, out_target] = process::read_from_process();
    auto [err_end, err_target] = process::read_from_process();
    async::pipe::PipeRead out = std::move(out_end), err = std::move(err_end);
    process::SpawnOptions options;
    options.env_remove = spawn::kModelKeyVariables;
    options.stdout = out_target;
    options.stderr = err_target;
    options.cwd = std::move(cwd);
    ++started;
    const int pid =
        co_await process::spawn("git", std::move(args), std::move(options), "@process.run()");
    co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
      group.spawn_bg([&]() -> Async<void> { co_await read_to_end(err); });
      run.out = co_await read_to_end(out);
      run.status = co_await process::wait_for_exit(pid, "@process.run()");
    });
  });
  if (!ran) {
    ran.rethrow_if_cancelled();
    co_return GitRun{};
  }
  co_return run;
}

// Characters that make git read a path as a pattern when it looks for it in the index.
bool has_pattern_characters(std::string_view path) {
  return path.find_first_of("*?[\\") != std::string_view::npos;
}

// Whether every component of the relative path is a plain name (none empty, "." or "..").
bool plain_components(std::string_view rel) {
  while (true) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    rel.remove_prefix(slash + 1);
  }
}

// `path` below `dir` (both absolute, without a trailing "/"): the rest, or none.
std::optional<std::string_view> below(std::string_view path, std::string_view dir) {
  if (dir == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  if (path.size() <= dir.size() + 1 || !path.starts_with(dir) || path[dir.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(dir.size() + 1);
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

IgnoreChecker::IgnoreChecker(std::string cwd, async::TaskGroup<void>& group)
    : cwd_(without_trailing_slash(std::move(cwd))),
      exact_(cwd_, IndexUse::Consulted, group, started_),
      patterns_(cwd_, IndexUse::Skipped, group, started_) {}

IgnoreChecker::~IgnoreChecker() = default;

Async<void> IgnoreChecker::load() {
  loaded_ = true;
  // git reads these to look for paths in the index in other ways than byte for byte.
  for (const char* name : {"GIT_ICASE_PATHSPECS", "GIT_GLOB_PATHSPECS", "GIT_NOGLOB_PATHSPECS"}) {
    if (std::getenv(name) != nullptr) co_return;
  }
  const GitRun where =
      co_await run_git({"rev-parse", "--show-toplevel", "--show-prefix"}, cwd_, started_);
  // Two lines: the top, then the prefix (empty at the top); a name with a line break in it
  // makes more.
  const std::size_t first = where.out.find('\n');
  if (where.status != 0 || first == std::string::npos || first == 0 || where.out.back() != '\n' ||
      where.out.find('\n', first + 1) != where.out.size() - 1 || where.out[0] != '/') {
    co_return;
  }
  std::string top = without_trailing_slash(where.out.substr(0, first));
  std::string prefix = where.out.substr(first + 1, where.out.size() - first - 2);
  if (!prefix.empty() &&
      (prefix.back() != '/' || !plain_components(prefix.substr(0, prefix.size() - 1)))) {
    co_return;
  }
  const GitRun listing = co_await run_git({"ls-files", "-z", "-s", "-t"}, top, started_);
  if (listing.status != 0) co_return;
  std::optional<IndexPaths> index = IndexPaths::parse(listing.out);
  if (!index || index->has_skipped_gitignore()) co_return;
  repository_ = Repository{std::move(top), std::move(prefix), std::move(*index)};
}

IgnoreChecker::Route IgnoreChecker::route(const std::string& path) const {
  using Kind = Route::Kind;
  if (!repository_ || path.empty()) return {Kind::Exact, {}};
  std::string absolute;
  if (path[0] == '/') {
    absolute = path;
  } else {
    // A relative path that git could read as pattern magic, or with "." or ".." in it, is
    // left to git.
    if (path[0] == ':' || !plain_components(path)) return {Kind::Exact, {}};
    absolute = cwd_ == "/" ? "/" + path : cwd_ + "/" + path;
  }
  std::string rel;
  if (absolute == cwd_) {
    if (repository_->prefix.empty()) return {Kind::Exact, {}};
    rel = repository_->prefix.substr(0, repository_->prefix.size() - 1);
  } else if (const std::optional<std::string_view> rest = below(absolute, cwd_)) {
    rel = repository_->prefix + std::string(*rest);
  } else if (const std::optional<std::string_view> from_top = below(absolute, repository_->top)) {
    rel = *from_top;
  } else {
    return {Kind::Exact, {}};
  }
  if (!plain_components(rel) || has_pattern_characters(rel)) return {Kind::Exact, {}};
  if (repository_->index.tracked(rel)) return {Kind::Tracked, std::move(rel)};
  if (std::optional<std::string> submodule = repository_->index.submodule_of(rel)) {
    return {Kind::Submodule, std::move(*submodule)};
  }
  return {Kind::Untracked, std::move(rel)};
}

Async<void> IgnoreChecker::probe(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    const Route r = route(path);
    if (r.kind != Route::Kind::Tracked && r.kind != Route::Kind::Untracked) continue;
    probed_ = true;
    ++asked_with_index_;
    const IgnoreAnswer exact = (co_await exact_.check({path}))[0];
    const IgnoreAnswer fast = r.kind == Route::Kind::Tracked
                                  ? IgnoreAnswer::NotIgnored
                                  : (co_await patterns_.check({path}))[0];
    if (exact == IgnoreAnswer::Failed || fast != exact) repository_.reset();
    co_return;
  }
}

Async<std::vector<IgnoreAnswer>> IgnoreChecker::check(const std::vector<std::string>& paths) {
  if (!loaded_) co_await load();
  if (!probed_ && repository_) co_await probe(paths);
  std::vector<IgnoreAnswer> answers(paths.size(), IgnoreAnswer::Failed);
  std::vector<std::size_t> by_patterns, exactly;
  // Per submodule not yet failed on: its paths in this batch, the first asked before the rest.
  std::map<std::string, std::vector<std::size_t>> in_submodules;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    Route r = route(paths[i]);
    switch (r.kind) {
      case Route::Kind::Tracked:
        answers[i] = IgnoreAnswer::NotIgnored;
        break;
      case Route::Kind::Untracked:
        by_patterns.push_back(i);
        break;
      case Route::Kind::Exact:
        exactly.push_back(i);
        break;
      case Route::Kind::Submodule:
        if (failed_submodules_.count(r.rel) == 0) in_submodules[r.rel].push_back(i);
        break;
    }
  }
  const auto ask = [&](CheckIgnoreProcess& process,
                       const std::vector<std::size_t>& which) -> Async<std::vector<IgnoreAnswer>> {
    std::vector<std::string> asked;
    asked.reserve(which.size());
    for (std::size_t i : which) asked.push_back(paths[i]);
    if (&process == &exact_) asked_with_index_ += asked.size();
    std::vector<IgnoreAnswer> got = co_await process.check(asked);
    for (std::size_t k = 0; k < which.size(); ++k) answers[which[k]] = got[k];
    co_return got;
  };
  if (!by_patterns.empty()) {
    const std::vector<IgnoreAnswer> got = co_await ask(patterns_, by_patterns);
    // What git could not answer without the index is asked with it.
    for (std::size_t k = 0; k < got.size(); ++k) {
      if (got[k] == IgnoreAnswer::Failed) exactly.push_back(by_patterns[k]);
    }
  }
  for (const auto& [submodule, which] : in_submodules) exactly.push_back(which.front());
  if (!exactly.empty()) co_await ask(exact_, exactly);
  std::vector<std::size_t> rest;
  for (const auto& [submodule, which] : in_submodules) {
    if (answers[which.front()] == IgnoreAnswer::Failed) {
      failed_submodules_.insert(submodule);
      continue;  // the others stay Failed
    }
    rest.insert(rest.end(), which.begin() + 1, which.end());
  }
  if (!rest.empty()) co_await ask(exact_, rest);
  co_return answers;
}

Async<void> IgnoreChecker::finish() {
  co_await exact_.finish();
  co_await patterns_.finish();
}

Async<void> with_ignore_checker(std::string cwd, std::function<Async<void>(IgnoreChecker&)> body) {
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> Async<void> {
    IgnoreChecker checker(std::move(cwd), group);
    co_await body(checker);
    co_await checker.finish();
  });
}

}  // namespace tavik::internal::git
