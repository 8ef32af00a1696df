// Programs as children of a test: the real executables (or a shell that starts one) run with
// chosen arguments, working directory and environment, their standard output read line by line
// or collected in a file, signalled and reaped. Every wait has a limit, so a child that hangs
// fails the test instead of holding it, and a test that crashes takes its children with it, so
// none is left listening on a port.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tavik_testing {

// Variables to set in a child's environment, by name.
using Env = std::vector<std::pair<std::string, std::string>>;

// The test's own environment ("NAME=value" entries) with `set` replacing or adding variables
// and the variables named in `unset` removed.
std::vector<std::string> environment(const Env& set, const std::vector<std::string>& unset = {});

// The environment the executables get in whole-program tests: HOME is `home`, the toolchain
// stand-ins come first on PATH, and the model keys and MODEL_NAME are gone, so that a child
// reads only the catalogue the test wrote.
std::vector<std::string> isolated_environment(const std::string& home);

class ChildProcess {
 public:
  // Starts `program` (a path: nothing is looked up on PATH) with `args` in `cwd`, with exactly
  // the environment `env`, standard input from /dev/null and none of the test's blocked
  // signals. Standard output is read with `line` and `rest`; standard error stays the test's
  // own, so what the sanitizers report shows in the test log.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& env);
  // The same, but standard output and standard error are both appended to `output_file`.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               const std::string& cwd, const std::vector<std::string>& env,
               const std::string& output_file);
  // Killed and reaped unless it was waited for.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }
  void signal(int number) const;

  // The next line of standard output without its line feed; none at the end of the output, when
  // `timeout_ms` passes first, or when the output goes to a file.
  std::optional<std::string> line(int timeout_ms = 10'000);
  // Everything left on standard output until its end (or until `timeout_ms` passes).
  std::string rest(int timeout_ms = 10'000);

  // The exit code, or 128 + the signal that ended it; none when it still runs after
  // `timeout_ms`.
  std::optional<int> wait(std::int64_t timeout_ms = 10'000);
  // After `wait`: the process ended by returning from main or calling exit, not by a signal.
  bool exited() const { return exited_; }

 private:
  void start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const std::vector<std::string>& env, int out, int err);
  // One read; false when the deadline passed.
  bool fill(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  // The read end of the standard output pipe; -1 when the output goes to a file.
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
  bool exited_ = false;
};

// The children of a process, by their process ids.
std::vector<int> children_of(int pid);

// Polls until `done` holds or `limit_ms` passes; returns whether it holds.
template <class F>
bool poll_until(F done, std::int64_t limit_ms = 20'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace tavik_testing
