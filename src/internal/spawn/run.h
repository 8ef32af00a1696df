// The command runner: runs one program to its end and hands back everything about the run.
//
// `spawn(exec, args, cwd, env, input, timeout)` starts the program (searched on PATH when the
// name has no "/"), with the entries of `env` over the start-up environment, standard input
// fed with `input` when given (and otherwise /dev/null), and both outputs read whole at the same
// time as the child runs, so that a child writing more than a pipe holds never stalls. Names in
// `env_remove` are kept out of the inherited environment. Output is decoded as lenient UTF-8.
// Each output keeps at most `output_limit` bytes; the child's writes past it are read and
// dropped, and the result counts them (`stdout_dropped`, `stderr_dropped`). A non-zero status
// is a result, not an error.
//
// Without a time limit the run ends when the child has exited and its outputs have reached
// their end, or a short while after the exit, whichever comes first: a process the child left
// running in the background (`sleep 100 &`) may hold the pipes, and the run neither waits for
// it nor ends it; what it wrote until then is kept.
//
// The child leads a process group of its own. A time limit covers the whole run, the reading
// of its outputs included: when it passes, the group is sent SIGTERM and, after a short grace,
// SIGKILL; the outputs are then read for at most a short while more (a process that left the
// group may still hold a pipe), and `TimedOut` is raised with the limit and the output read
// until then. Cancelling the caller ends the group the same way, from the background.
//
// Failures: `OSError` with "@process.run()" for a program that cannot be started (unknown
// program, missing working directory), raised before any output is read; `OSError` of a
// failed pipe; a failed write of `input` (for instance EPIPE when the child exits without
// reading it all) fails the run with that error once the child has exited.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "internal/spawn/completed_process.h"
#include "internal/spawn/output_cap.h"

namespace tavik::internal::spawn {

using async::Async;

// After a time-out has ended the group, how long its outputs are still read before the run
// gives up on them: enough for the last buffered bytes, not for a process that escaped.
inline constexpr int kOutputDrainAfterTimeoutMs = 500;

// After the child of a run without a time limit has exited, how long its outputs are still
// read before the run ends without their end: what the child wrote is already in the pipes,
// so this only has to cover their last reads on a busy loop.
inline constexpr int kOutputDrainAfterExitMs = 500;

// The variables that hold the model service's keys: the server needs them, nothing it starts
// for a project (a shell, git, the toolchain) has any business reading them.
inline const std::vector<std::string> kModelKeyVariables = {"OPENAI_API_KEY", "OPENROUTER_API_KEY"};

Async<CompletedProcess> spawn(std::string_view exec, std::vector<std::string> args,
                              std::optional<std::string> cwd = std::nullopt,
                              std::optional<std::map<std::string, std::string>> env = std::nullopt,
                              std::optional<std::string> input = std::nullopt,
                              std::optional<std::int64_t> timeout = std::nullopt,
                              std::vector<std::string> env_remove = {},
                              std::size_t output_limit = kOutputLimit);

}  // namespace tavik::internal::spawn
