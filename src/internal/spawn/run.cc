#include "internal/spawn/run.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

#include "async/cancelled.h"
#include "async/pipe/pipe.h"
#include "async/process.h"
#include "async/process/process.h"
#include "async/task_group.h"
#include "async/try_await.h"
#include "async/wait_pid.h"
#include "async/with_timeout.h"
#include "core/utf8.h"
#include "internal/spawn/child.h"
#include "internal/spawn/output_cap.h"

namespace tavik::internal::spawn {

namespace {

namespace process = async::process;

const char kContext[] = "@process.run()";
// Each read of an output asks for at most this much.
constexpr std::size_t kReadChunk = 64 * 1024;

// One output of the child as read so far.
struct Collected {
  explicit Collected(std::size_t limit) : cap(limit) {}
  std::string bytes;
  OutputCap cap;
};

// Reads the pipe to its end into `into`, chunk by chunk, so that a reader cancelled at a time
// limit leaves behind what it had read. Past the limit it goes on reading, keeping nothing.
Async<void> collect(async::pipe::PipeRead pipe, std::shared_ptr<Collected> into) {
  std::string chunk(kReadChunk, '\0');
  while (true) {
    const std::size_t n = co_await pipe.read(std::span<char>(chunk.data(), chunk.size()));
    if (n == 0) break;
    into->bytes.append(chunk.data(), into->cap.admit(std::string_view(chunk.data(), n)));
  }
  pipe.close();
}

Async<void> feed(async::pipe::PipeWrite pipe, std::string input) {
  const async::Outcome<void> written = co_await async::try_await(pipe.write(std::move(input)));
  pipe.close();
  written.value();
}

// Ends the child's group from the background unless the run got to reap it itself.
class ChildGuard {
 public:
  explicit ChildGuard(int pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ > 0) end_in_background(pid_, /*whole_group=*/true);
  }
  // The child is reaped: nothing left to end.
  int reap() {
    const int status = collect_exit_status(pid_, kContext);
    pid_ = -1;
    return status;
  }

 private:
  int pid_;
};

// Waits for the child's exit; false when `ms` passed first.
Async<bool> exited_within(int pid, std::int64_t ms) {
  std::optional<bool> done =
      co_await async::with_timeout_opt(std::max<std::int64_t>(ms, 0), [pid]() -> Async<bool> {
        co_await async::wait_pid(pid);
        co_return true;
      });
  co_return done.has_value();
}

// Waits for both outputs to reach their end, and for the input to be written when `input` is
// given; false when `ms` passed first. Only the waits are cut short, never the companions.
Async<bool> outputs_within(const async::Task<void>& out, const async::Task<void>& err,
                           const async::Task<void>* input, std::int64_t ms) {
  std::optional<bool> done =
      co_await async::with_timeout_opt(std::max<std::int64_t>(ms, 0), [&]() -> Async<bool> {
        co_await out.wait();
        co_await err.wait();
        if (input) co_await input->wait();
        co_return true;
      });
  co_return done.has_value();
}

}  // namespace

Async<CompletedProcess> spawn(std::string_view exec_view, std::vector<std::string> args,
                              std::optional<std::string> cwd,
                              std::optional<std::map<std::string, std::string>> env,
                              std::optional<std::string> input, std::optional<std::int64_t> timeout,
                              std::vector<std::string> env_remove, std::size_t output_limit) {
  const std::string exec(exec_view);
  auto out_bytes = std::make_shared<Collected>(output_limit);
  auto err_bytes = std::make_shared<Collected>(output_limit);
  // Set when the run stops waiting for its outputs: the readers are then cancelled on purpose.
  auto abandoned = std::make_shared<bool>(false);
  co_return co_await async::with_task_group<CompletedProcess>(
      [&](async::TaskGroup<CompletedProcess>& g) -> Async<CompletedProcess> {
        process::SpawnOptions options;
        if (env) options.env = *env;
        options.env_remove = env_remove;
        options.cwd = cwd;
        std::optional<async::Task<void>> feeder;
        // The server's own input belongs to whoever started it (a terminal, say): a command
        // that reads its input finds the end at once instead of taking keystrokes or waiting.
        options.stdin_null = !input;
        if (input) {
          auto [target, writer] = process::write_to_process();
          options.stdin = target;
          // Its failure is reported once the child's outcome is known, and not at all after a
          // time-out, where the child was stopped on purpose.
          feeder = g.spawn(
              [w = std::make_shared<async::pipe::PipeWrite>(std::move(writer)),
               text = *input]() mutable -> Async<void> { co_await feed(std::move(*w), text); },
              /*no_wait=*/false, /*allow_failure=*/true);
        }
        auto spawn_reader = [&g, abandoned](async::pipe::PipeRead pipe,
                                            std::shared_ptr<Collected> into) {
          return g.spawn([p = std::make_shared<async::pipe::PipeRead>(std::move(pipe)), into,
                          abandoned]() -> Async<void> {
            std::exception_ptr failure = co_await collect(std::move(*p), into).settle();
            if (failure && !(*abandoned && async::is_cancelled_error(failure))) {
              std::rethrow_exception(failure);
            }
          });
        };
        // Stops reading what is left, keeping what was read.
        auto abandon = [abandoned](const async::Task<void>& out, const async::Task<void>& err) {
          *abandoned = true;
          out.coroutine()->cancel();
          err.coroutine()->cancel();
        };
        auto [out_pipe, out_target] = process::read_from_process();
        options.stdout = out_target;
        async::Task<void> out = spawn_reader(std::move(out_pipe), out_bytes);
        auto [err_pipe, err_target] = process::read_from_process();
        options.stderr = err_target;
        async::Task<void> err = spawn_reader(std::move(err_pipe), err_bytes);

        const std::int64_t start = async::monotonic_now();
        const int pid = co_await start_in_own_group(exec, args, std::move(options), kContext);
        ChildGuard child(pid);

        auto completed = [&](int status, std::int64_t elapsed) {
          return CompletedProcess{exec,
                                  args,
                                  status,
                                  core::utf8::decode_lenient(out_bytes->bytes),
                                  core::utf8::decode_lenient(err_bytes->bytes),
                                  elapsed,
                                  timeout,
                                  out_bytes->cap.dropped(),
                                  err_bytes->cap.dropped()};
        };
        if (!timeout) {
          co_await async::wait_pid(pid);
          const int status = child.reap();
          const std::int64_t elapsed = async::monotonic_now() - start;
          // What the child wrote is in the pipes by now; a process it left behind may hold
          // them open for as long as it likes, and the run does not wait for that.
          if (!co_await outputs_within(out, err, feeder ? &*feeder : nullptr,
                                       kOutputDrainAfterExitMs)) {
            abandon(out, err);
            if (feeder) feeder->coroutine()->cancel();
          }
          co_return completed(status, elapsed);
        }
        std::int64_t deadline;
        if (__builtin_add_overflow(start, *timeout, &deadline)) deadline = INT64_MAX;
        if (co_await exited_within(pid, deadline - async::monotonic_now())) {
          const std::int64_t elapsed = async::monotonic_now() - start;
          // The child stays unreaped until the outputs are done, so that its group id cannot
          // have been reused when the group has to be ended after all.
          if (co_await outputs_within(out, err, feeder ? &*feeder : nullptr,
                                      deadline - async::monotonic_now())) {
            co_return completed(child.reap(), elapsed);
          }
        }
        // The limit passed: end everything the command started, then take what was written.
        co_await end_group(pid);
        child.reap();
        if (!co_await outputs_within(out, err, nullptr, kOutputDrainAfterTimeoutMs)) {
          abandon(out, err);
        }
        if (feeder) feeder->coroutine()->cancel();
        throw TimedOut(*timeout, core::utf8::decode_lenient(out_bytes->bytes),
                       core::utf8::decode_lenient(err_bytes->bytes), out_bytes->cap.dropped(),
                       err_bytes->cap.dropped());
      });
}

}  // namespace tavik::internal::spawn
