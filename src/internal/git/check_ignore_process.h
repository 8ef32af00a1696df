// One `git check-ignore -z -v -n --stdin` process (with `--no-index` when the index is not to be
// consulted), started at the first check and fed paths a batch at a time, NUL-separated, so no
// name is quoted and every path answers with one record. The ignore checker (ignore_checker.h)
// runs two of these; nothing else needs them.
//
// An answer says what `git check-ignore [--no-index] <path>` run by itself would have said:
// `Ignored` when the path's last matching pattern is not a negated ("!") one; `NotIgnored`
// otherwise; `Failed` when git could not answer for it (git cannot be started, the directory is
// in no repository, or git gives up on that path, for instance one outside the repository). git
// gives up on a path by exiting; the paths after it are then asked of a new process. Once git
// has said that the directory is in no repository (or could not be started) it is not run
// again, and every later answer is `Failed`.
//
// git runs in `cwd`, without the model service's key variables; its exit and its error output
// are awaited in `group`. `finish` closes git's input and waits for it to exit.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "async/task_group.h"

namespace tavik::internal::git {

using async::Async;

enum class IgnoreAnswer { NotIgnored, Ignored, Failed };

// Whether git looks at the index: with it, a tracked path is never ignored, and paths inside
// a submodule fail; without it, only the patterns count.
enum class IndexUse { Consulted, Skipped };

class CheckIgnoreProcess {
 public:
  // Paths go to git in batches of about this many bytes, below what a pipe holds, so that
  // writing a batch never waits for git to be read.
  static constexpr std::size_t kBatchBytes = 16 * 1024;

  // `started` counts the processes started, for the checker's tests.
  CheckIgnoreProcess(std::string cwd, IndexUse index, async::TaskGroup<void>& group, int& started);
  ~CheckIgnoreProcess();
  CheckIgnoreProcess(const CheckIgnoreProcess&) = delete;
  CheckIgnoreProcess& operator=(const CheckIgnoreProcess&) = delete;

  // One answer per path, in order. Raises only `Cancelled`.
  Async<std::vector<IgnoreAnswer>> check(const std::vector<std::string>& paths);

  // git said the directory is in no repository, or could not be started: it runs no more.
  bool disabled() const { return disabled_; }

  // Closes git's input and waits for it to exit.
  Async<void> finish();

 private:
  struct Child;

  // Starts git; false (and disabled) when it cannot be started.
  Async<bool> start();
  // Answers paths[from..] as far as git gets; returns how many were answered, with the child
  // still running when all of them were.
  Async<std::size_t> ask(const std::vector<std::string>& paths, std::size_t from,
                         std::vector<IgnoreAnswer>& answers);
  // The next record of git's answer; none when git stopped answering.
  Async<std::optional<IgnoreAnswer>> read_answer();
  // After git stopped answering: collects its end, and disables it for good when it said the
  // directory is in no repository.
  Async<void> bury();

  std::string cwd_;
  IndexUse index_;
  async::TaskGroup<void>& group_;
  int& started_;
  std::unique_ptr<Child> child_;
  bool disabled_ = false;
};

}  // namespace tavik::internal::git
