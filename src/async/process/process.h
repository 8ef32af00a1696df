// Child processes: start them with redirected standard streams, a working directory and an
// environment, wait for them and read their exit status.
//
// `spawn` starts a child on a worker thread with posix_spawn (`cmd` with a "/" is used as given,
// otherwise it is searched on PATH). In the child SIGHUP, SIGINT, SIGQUIT, SIGALRM, SIGTERM,
// SIGCHLD and SIGPIPE start with their default action, and no signal is blocked (the runtime's
// own threads block SIGPIPE and SIGCHLD; its children do not inherit that). A redirection hands the
// child one descriptor as its standard input, output or error (made blocking first); once the spawn
// attempt is over, whatever its outcome, each given redirection releases the parent's copy
// (`after_spawn`), so the parent sees the end of a pipe when the child is done with it. Without a
// redirection the child shares the parent's stream.
//
// The child's environment: the entries of `env`, then, with `inherit_env`, every entry of the
// environment this process started with (taken once before `main`; later changes of the
// process's own environment never reach children) whose name is not in `env`, so an entry of
// `env` always overrides the inherited one. Names in `env_remove` are left out of the inherited
// entries (an entry of `env` of that name still reaches the child).
//
// `run` also waits for the exit and returns the exit status: the child's exit code, or 128 plus
// the signal number for a child killed by a signal. When the waiting coroutine is cancelled the
// child (with its group, when it leads one) is sent SIGTERM and `Cancelled` is raised at once; the
// child is reaped in the background when it ends, so cancelled runs leave no zombies behind.
//
//   auto [out, target] = process::read_from_process();
//   int status = co_await process::run("sh", {"-c", "echo hi"}, {.stdout = target});
//   std::string text = (co_await out.read_all()).text();  // after the exit: "hi\n"
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "async/internal/coroutine/async.h"
#include "async/pipe/pipe.h"

namespace async::process {

// A source for a child's standard input.
class ProcessInput {
 public:
  virtual ~ProcessInput() = default;
  // The descriptor the child receives.
  virtual int fd() = 0;
  // Called in the parent once the spawn attempt is over, to release the parent's copy.
  virtual void after_spawn() = 0;
};

// A target for a child's standard output or error.
class ProcessOutput {
 public:
  virtual ~ProcessOutput() = default;
  virtual int fd() = 0;
  virtual void after_spawn() = 0;
};

// The child's read end of a pipe that feeds its standard input; closed by the first
// `after_spawn`.
class TempPipeRead : public ProcessInput {
 public:
  explicit TempPipeRead(pipe::PipeRead end) : end_(std::move(end)) {}
  int fd() override { return end_.fd(); }
  void after_spawn() override;

 private:
  bool closed_ = false;
  pipe::PipeRead end_;
};

// The child's write end of a pipe that carries its output to the parent; closed by the first
// `after_spawn`.
class TempPipeWrite : public ProcessOutput {
 public:
  explicit TempPipeWrite(pipe::PipeWrite end) : end_(std::move(end)) {}
  int fd() override { return end_.fd(); }
  void after_spawn() override;

 private:
  bool closed_ = false;
  pipe::PipeWrite end_;
};

// A pipe for a child's output: the parent reads the `PipeRead`, the `ProcessOutput` goes to
// `spawn` as stdout or stderr.
std::pair<pipe::PipeRead, std::shared_ptr<ProcessOutput>> read_from_process();

// A pipe for a child's input: the `ProcessInput` goes to `spawn` as stdin, the parent writes the
// `PipeWrite`.
std::pair<std::shared_ptr<ProcessInput>, pipe::PipeWrite> write_to_process();

using Environment = std::map<std::string, std::string>;

struct SpawnOptions {
  // Entries for the child's environment; they override inherited ones of the same name.
  Environment env;
  // The child also receives the start-up environment of this process.
  bool inherit_env = true;
  // Inherited variables the child must not see (secrets of this process, say).
  std::vector<std::string> env_remove;
  std::shared_ptr<ProcessInput> stdin;
  // Without `stdin`: the child reads /dev/null instead of sharing this process's input, so a
  // child that reads its input finds its end at once rather than waiting on a terminal.
  bool stdin_null = false;
  std::shared_ptr<ProcessOutput> stdout;
  std::shared_ptr<ProcessOutput> stderr;
  // The child's working directory; absent: this process's.
  std::optional<std::string> cwd;
  // The child leads a new process group (its pid is the group's id), so that signalling the
  // group reaches everything the child starts.
  bool new_process_group = false;
};

// Starts `cmd` with argv `cmd`, `args`...; returns its pid. The caller waits for and reaps the
// child. Failures (a redirection that cannot be made blocking, an unknown command, a missing
// working directory) raise `OSError` with `context`; the redirections are released either way.
Async<int> spawn(std::string cmd, std::vector<std::string> args, SpawnOptions options,
                 std::string context);

// Starts `cmd` like `spawn` (context "@process.run()"), waits for its exit and returns its exit
// status.
Async<int> run(std::string cmd, std::vector<std::string> args, SpawnOptions options = {});

// Waits for `pid` to exit, reaps it and returns its exit status (as `run`). When the wait ends
// otherwise, a cancelled caller sends the child SIGTERM (its whole process group, when the child
// leads one), the child is reaped in the background whenever it ends, and the error is raised;
// waitpid failures raise `OSError` with `context`.
Async<int> wait_for_exit(int pid, std::string context);

// Reaps the exited child `pid`: its exit code, or 128 plus the number of the signal that
// killed it; -1 with errno set when waitpid fails.
int get_process_result(int pid);

// Sends SIGTERM to `pid`; the result is ignored.
void terminate_process(int pid);

// The environment this process started with, one "name=value" entry each, in its order.
const std::vector<std::string>& startup_environment();

}  // namespace async::process
