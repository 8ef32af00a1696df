// `fix_tarrow_warnings`: has the compiler's diagnostics of a whole project fixed segment by
// segment, each top-level segment by a sub-agent of its own.
//
// The tool loads the module at the given path, runs the build check (with a time limit), and
// for every segment of a ".trw" file that the check filed anything under, warnings included,
// starts a sub-agent that sees only that segment, its diagnostics and the model's description
// of the change. The sub-agent submits corrected segments through `submit_tarrow_segment`, each
// checked by compiling the package with the segment replaced; the last one that compiles
// without any diagnostic is the segment's accepted text. At most four repairs run at once, and
// they start in file and segment order; each has a time limit of its own, after which its
// segment stays as it is, and the whole phase has one more. ".trw.md" files are neither repaired
// nor counted.
//
// A file is rewritten once, when every repair of its segments has ended: its loaded lines with
// each accepted text in place of its segment's lines. Until then every repair and every patch
// check sees the file as it was loaded, and no accepted text can shift or join another. When the
// phase fails, files written before stay written; a file with a repair still running then is
// left as it was. The answer is "Processed N files and updated M segments.", M counting the
// segments replaced.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/agent.h"
#include "async/async.h"
#include "core/json/json.h"
#include "internal/vorn/file.h"
#include "internal/vorn/module.h"
#include "tool/tool.h"

namespace tavik::tools::fix_tarrow_warnings {

// The build check's time limit.
inline constexpr std::int64_t kCheckTimeLimitMs = 240000;
// The time limit of all repairs together.
inline constexpr std::int64_t kSegmentsTimeLimitMs = 4800000;
// The time limit of one segment's repair.
inline constexpr std::int64_t kSegmentTimeLimitMs = 480000;
// How many segment repairs run at once.
inline constexpr int kConcurrentRepairs = 4;

struct Options {
  std::int64_t check_time_limit_ms = kCheckTimeLimitMs;
  std::int64_t segments_time_limit_ms = kSegmentsTimeLimitMs;
  std::int64_t segment_time_limit_ms = kSegmentTimeLimitMs;
};

using Result = tool::ToolResult<std::string>;

// The tool around the server's root agent.
tool::Tool<std::string> new_(std::shared_ptr<agent::Agent> agent, Options options = {});

// Runs one segment's sub-agent, made from the root agent, to its end; its accepted text, if
// any. Raises what the sub-agent's set-up and run raise.
async::Async<std::optional<std::string>> process_segment(
    std::shared_ptr<agent::Agent> root, std::string description,
    internal::vorn::SegmentView segment, std::shared_ptr<internal::vorn::Module> module);

// The sub-agent's tool, bound to its segment; a submission that compiles without any
// diagnostic goes into `cell`.
tool::Tool<std::string> submit_tarrow_segment_new(std::shared_ptr<internal::vorn::Module> module,
                                                  internal::vorn::SegmentView segment,
                                                  std::shared_ptr<std::optional<std::string>> cell);

// The sub-agent's tool schema and its system prompt.
const core::json::Json& submit_schema();
std::string_view system_prompt();

}  // namespace tavik::tools::fix_tarrow_warnings
