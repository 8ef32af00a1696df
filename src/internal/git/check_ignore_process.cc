/*
 * Gets ignore answers for many paths from a long-lived git child, and replaces the child when it
 * stops partway through a list. check drives the rest: it starts a child if none is held, lets ask
 * write a batch of paths and read back one record for each, and calls bury when the answers end
 * early. Records are matched to paths by order alone, so the reads must stay in step with the
 * writes.
 */
#include "internal/git/check_ignore_process.h"

#include <algorithm>
#include <span>
#include <utility>

#include "async/pipe/pipe.h"
#include "async/process/process.h"
#include "async/try_await.h"
#include "internal/spawn/run.h"

namespace tavik::internal::git {

namespace {

namespace process = async::process;

// Built with a count because the literal "\0" would convert to an empty string, which separates
// nothing.
const std::string kNul(1, '\0');

// What git's error output may hold of itself: enough for the reason it gives, not for a flood.
constexpr std::size_t kErrorTextLimit = 64 * 1024;

// Reading goes on past the limit and drops the surplus, since git could block on a full error pipe
// and never exit. With 65000 bytes held, a read of 4096 adds only the 536 that still fit in 65536.
Async<std::string> read_error_text(std::shared_ptr<async::pipe::PipeRead> err) {
  std::string text;
  char buffer[4096];
  while (true) {
    const std::size_t n = co_await err->read(std::span<char>(buffer, sizeof buffer));
    if (n == 0) break;
    if (text.size() < kErrorTextLimit) {
      text.append(buffer, std::min(n, kErrorTextLimit - text.size()));
    }
  }
  err->close();
  co_return text;
}

}  // namespace

struct CheckIgnoreProcess::Child {
  async::pipe::PipeWrite in;
  async::pipe::PipeRead out;
  async::Task<int> exit;
  async::Task<std::string> error_text;
};

CheckIgnoreProcess::CheckIgnoreProcess(std::string cwd, IndexUse index,
                                       async::TaskGroup<void>& group, int& started)
    : cwd_(std::move(cwd)), index_(index), group_(group), started_(started) {}

CheckIgnoreProcess::~CheckIgnoreProcess() = default;

Async<bool> CheckIgnoreProcess::start() {
  auto [in_target, in] = process::write_to_process();
  auto [out, out_target] = process::read_from_process();
  auto [err, err_target] = process::read_from_process();
  process::SpawnOptions options;
  // git flushes its answer to a pipe after every path anyway; this makes sure of it.
  options.env = {{"GIT_FLUSH", "1"}};
  options.env_remove = spawn::kModelKeyVariables;
  options.stdin = in_target;
  options.stdout = out_target;
  options.stderr = err_target;
  options.cwd = cwd_;
  const async::Outcome<int> spawned = co_await async::try_await([&]() {
    // Counted before the spawn, so an attempt that fails to start git counts too.
    ++started_;
    std::vector<std::string> args = {"check-ignore", "-z", "-v", "-n", "--stdin"};
    if (index_ == IndexUse::Skipped) args.push_back("--no-index");
    return process::spawn("git", std::move(args), std::move(options), "@process.run()");
  });
  if (!spawned) {
    spawned.rethrow_if_cancelled();
    disabled_ = true;
    co_return false;
  }
  const int pid = *spawned;
  auto err_end = std::make_shared<async::pipe::PipeRead>(std::move(err));
  child_ = std::make_unique<Child>(
      Child{std::move(in), std::move(out),
            group_.spawn([pid]() { return process::wait_for_exit(pid, "@process.run()"); },
                         /*no_wait=*/false, /*allow_failure=*/true),
            group_.spawn([err_end]() { return read_error_text(err_end); }, /*no_wait=*/false,
                         /*allow_failure=*/true)});
  co_return true;
}

Async<std::optional<IgnoreAnswer>> CheckIgnoreProcess::read_answer() {
  // source, line number, pattern, path; the first three empty when nothing matched.
  std::optional<std::string> fields[4];
  // All four fields are read although only two decide, or the next record would begin in the
  // middle of this one.
  for (std::optional<std::string>& field : fields) {
    async::Outcome<std::optional<std::string>> read =
        co_await async::try_await(child_->out.read_until(kNul));
    // An answer that cannot be read is no answer; git is ended and asked again.
    read.rethrow_if_cancelled();
    if (!read || !*read) co_return std::nullopt;
    field = *std::move(read);
  }
  const std::string& source = *fields[0];
  const std::string& pattern = *fields[2];
  // With -v git also reports a negated pattern as the match, so "*.log" gives Ignored and
  // "!keep.log" gives NotIgnored.
  if (source.empty() || pattern.empty() || pattern.front() == '!')
    co_return IgnoreAnswer::NotIgnored;
  co_return IgnoreAnswer::Ignored;
}

Async<std::size_t> CheckIgnoreProcess::ask(const std::vector<std::string>& paths, std::size_t from,
                                           std::vector<IgnoreAnswer>& answers) {
  std::size_t answered = from;
  while (answered < paths.size()) {
    std::size_t end = answered;
    std::string batch;
    while (end < paths.size() && (end == answered || batch.size() < kBatchBytes)) {
      batch += paths[end++];
      batch += kNul;
    }
    const async::Outcome<void> written =
        co_await async::try_await(child_->in.write(std::move(batch)));
    // A git that has exited closes its input: what it answered is still to be read.
    written.rethrow_if_cancelled();
    for (; answered < end; ++answered) {
      const std::optional<IgnoreAnswer> answer = co_await read_answer();
      if (!answer) co_return answered - from;
      answers[answered] = *answer;
    }
    if (!written) co_return answered - from;
  }
  co_return answered - from;
}

Async<void> CheckIgnoreProcess::bury() {
  // Taking child_ first leaves it null, so the next round of check starts a new process; closing
  // both pipes then keeps git from waiting on either.
  std::unique_ptr<Child> child = std::move(child_);
  child->in.close();
  child->out.close();
  std::string error_text;
  const async::Outcome<void> ended = co_await async::try_await([&]() -> Async<void> {
    co_await child->exit.wait();
    error_text = co_await child->error_text.wait();
  });
  ended.rethrow_if_cancelled();
  if (error_text.find("not a git repository") != std::string::npos) disabled_ = true;
}

// Each answer begins as Failed, so a path git gives up on needs no marking. If git answers path 0
// and exits at path 1, ask returns 1, bury runs and next becomes 2: path 1 stays Failed and a new
// process goes on from path 2.
Async<std::vector<IgnoreAnswer>> CheckIgnoreProcess::check(const std::vector<std::string>& paths) {
  std::vector<IgnoreAnswer> answers(paths.size(), IgnoreAnswer::Failed);
  std::size_t next = 0;
  while (next < paths.size() && !disabled_) {
    if (!child_ && !co_await start()) break;
    const std::size_t answered = co_await ask(paths, next, answers);
    next += answered;
    if (next == paths.size()) break;
    // git gave up on the path after the last answer, or on the directory.
    co_await bury();
    ++next;
  }
  co_return answers;
}

// Unlike in bury, a failure of either wait is passed on to the caller. A second call finds child_
// null and returns at once.
Async<void> CheckIgnoreProcess::finish() {
  if (!child_) co_return;
  std::unique_ptr<Child> child = std::move(child_);
  child->in.close();
  child->out.close();
  co_await child->exit.wait();
  co_await child->error_text.wait();
}

}  // namespace tavik::internal::git
