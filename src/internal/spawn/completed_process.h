// The outcome of one run of the command runner, and its two errors.
//
// `CompletedProcess` holds everything about a run that reached its end; its JSON form is
// {"exec", "args", "status", "stdout", "stderr", "elapsed"} plus "timeout" when the run had a
// limit, and "stdout_dropped" and "stderr_dropped" only when an output passed its limit. `Failed`
// is raised by `CompletedProcess::check` for a non-zero status; its text names the command with its
// arguments quoted, the status, and the outputs that are not blank:
//
//   Process "sh" "-c" "exit 3" failed with status 3.
//
// `TimedOut` is raised by a run that passed its limit, with the output read until then; its
// text and JSON are its qualified name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"

namespace tavik::internal::spawn {

struct CompletedProcess {
  std::string exec;
  std::vector<std::string> args;
  // The exit code, or 128 plus the signal that ended the child.
  int status = 0;
  std::string stdout;
  std::string stderr;
  // Milliseconds from just before the start until the exit had been collected.
  std::int64_t elapsed = 0;
  // The limit the run was given, in milliseconds.
  std::optional<std::int64_t> timeout;
  // Bytes the child wrote past the output limit, read and not kept.
  std::int64_t stdout_dropped = 0;
  std::int64_t stderr_dropped = 0;

  nlohmann::ordered_json to_json() const;
  // Raises `Failed` holding this run when `status` is not 0.
  void check() const;
};

class Failed : public core::Error {
 public:
  explicit Failed(CompletedProcess process) : process_(std::move(process)) {}
  const CompletedProcess& process() const { return process_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/spawn.Failed.Failed";
  }
  std::string to_string() const override;
  // The text form.
  std::string output() const { return to_string(); }
  // ["Failed", the process's JSON].
  nlohmann::ordered_json to_json() const override;

 private:
  CompletedProcess process_;
};

class TimedOut : public core::Error {
 public:
  TimedOut(std::int64_t timeout, std::string stdout, std::string stderr,
           std::int64_t stdout_dropped = 0, std::int64_t stderr_dropped = 0)
      : timeout_(timeout),
        stdout_(std::move(stdout)),
        stderr_(std::move(stderr)),
        stdout_dropped_(stdout_dropped),
        stderr_dropped_(stderr_dropped) {}
  std::int64_t timeout() const { return timeout_; }
  const std::string& stdout() const { return stdout_; }
  const std::string& stderr() const { return stderr_; }
  // Bytes written past the output limit, read and not kept.
  std::int64_t stdout_dropped() const { return stdout_dropped_; }
  std::int64_t stderr_dropped() const { return stderr_dropped_; }

  std::string qualified_name() const override {
    return "tarrowlang/tavik/internal/spawn.TimedOut.TimedOut";
  }

 private:
  std::int64_t timeout_;
  std::string stdout_;
  std::string stderr_;
  std::int64_t stdout_dropped_;
  std::int64_t stderr_dropped_;
};

}  // namespace tavik::internal::spawn
