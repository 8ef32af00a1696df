// What the two tools that hand work to sub-agents share: `meta_write_to_file` (a text that
// does not parse) and `fix_tarrow_warnings` (one segment with diagnostics).
//
// A sub-agent is an agent of its own, made from the agent that runs the tool
// (`Agent::new_sub_agent`): the same model and working directory, and the parent's logger with
// the field "tool" = {"name": the tool's name, "id": a UUID of this run}, so that every record
// of it says which tool run it belongs to. `run` briefs it, in this order, with its tools (one
// "ToolAdded" each), its system prompt and its task (one "MessageAdded" each), then runs it
// until a reply calls no tool. What it produced is in the state its tools share with the
// caller, which reads it once `run` has returned.
//
//   co_await sub_agent::run(*root, {.tool = kName, .tools = {submit.to_agent_tool()},
//                                   .system_prompt = ..., .task = ...});
//   co_return *cell;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "async/async.h"
#include "tool/agent_tool.h"

namespace tavik::tools::sub_agent {

// The paragraph that every sub-agent's system prompt opens with: who it is.
inline constexpr std::string_view kPromptOpening =
    "You are a highly skilled software developer with extensive knowledge in many programming "
    "languages, frameworks, design patterns, and best practices.\nIn particular, you are an "
    "expert in the Tarrow programming language and you are primarily responsible for writing "
    "and improving Tarrow code.";

struct Brief {
  // The name of the tool whose run this is.
  std::string_view tool;
  // Registered in this order.
  std::vector<tool::AgentTool> tools;
  std::string system_prompt;
  // The first user message.
  std::string task;
  // The limit of the run once briefed; absent where the caller bounds the whole of it.
  std::optional<std::int64_t> time_limit_ms;
};

// Makes the sub-agent of `parent` (which must outlive the call), briefs it and runs it to its
// end. Raises what the making, the briefing and the run raise, and `TimeoutError` when the
// time limit passes first (the run is then cancelled).
async::Async<void> run(const agent::Agent& parent, Brief brief);

}  // namespace tavik::tools::sub_agent
