// `execute_command`: one shell command line for the model, run with `sh -c` either in the
// foreground under a time limit, or as a background job.
//
// In the foreground the call waits for the command and answers with its exit status and both
// outputs (a non-zero status is still a success); when the time limit passes, the command's
// whole process group is ended and the answer holds the output read until then. In the
// background the call returns as soon as the job manager has handed the command to the process
// manager, with the job's number; the output goes to the job's two files. Neither kind of
// child sees the model service's key variables, and both read /dev/null as standard input.
//
//   Command ls exited with status 0.
//   === STDOUT (2 lines) ===
//   a.txt
//
//   === STDERR (1 lines) ===
//
// The runner keeps at most `internal::spawn::kOutputLimit` bytes of each output; when a command
// wrote more, the block of that output ends with a note of how many bytes were dropped:
//
//   ... (1048576 more bytes of STDOUT were dropped; try using redirection to pipe output to a
//   file) ...
//
// Arguments are read field by field, each with a word of its own for what it cannot take (see
// `Arguments`); a failure to run is "Failed to execute command '<command>': " or "Failed to
// start background job for command '<command>': " followed by the error's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "async/async.h"
#include "core/json/json.h"
#include "job/job.h"
#include "tool/tool.h"

namespace tavik::tools::execute_command {

// The time limit and output-line limit when the model gives none.
inline constexpr std::int64_t kDefaultTimeoutMs = 600000;
inline constexpr std::int64_t kDefaultMaxOutputLines = 100;

struct CommandResult {
  // Bytes of each output that the runner read past its limit and did not keep.
  struct Dropped {
    std::int64_t stdout = 0;
    std::int64_t stderr = 0;
  };
  struct Completed {
    std::string command;
    std::int64_t status = 0;
    std::string stdout;
    std::string stderr;
    std::int64_t max_output_lines = 0;
    Dropped dropped;
  };
  struct TimedOut {
    std::string command;
    // Milliseconds.
    std::int64_t timeout = 0;
    std::string stdout;
    std::string stderr;
    std::int64_t max_output_lines = 0;
    Dropped dropped;
  };
  struct Background {
    std::string command;
    job::Id job_id;
  };

  std::variant<Completed, TimedOut, Background> value;

  // ["Completed", {...}], ["TimedOut", {...}] or ["Background", {"command", "job_id"}];
  // "stdout_dropped" and "stderr_dropped" follow "max_output_lines" only for an output that
  // passed the runner's limit.
  core::json::Json to_json() const;
  void output(std::string& buffer) const;
};

using Result = tool::ToolResult<CommandResult>;

// The tool around the server's job manager.
tool::Tool<CommandResult> new_(std::shared_ptr<job::Manager> jobs);

namespace test {
// Keeps at most `bytes` of each foreground output instead of the runner's limit; 0 restores it.
void set_output_limit(std::size_t bytes);
}  // namespace test

}  // namespace tavik::tools::execute_command
