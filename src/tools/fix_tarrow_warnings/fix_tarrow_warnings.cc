/*
 * Repairs the segments of a Tarrow module that have diagnostics by giving each to a sub-agent. A
 * call loads and checks the module, then repair_all hands out segments as permits allow;
 * repair_segment runs process_segment under a time limit, and the sub-agent's submit tool leaves a
 * text in a shared cell only once a check of the patched module shows no diagnostics. A file's
 * accepted texts are written together, after its last repair has ended. The Phase shared by the
 * repairs carries the permits and the two counts from which the answer is made.
 */
#include "tools/fix_tarrow_warnings/fix_tarrow_warnings.h"

#include <utility>
#include <vector>

#include "async/semaphore/semaphore.h"
#include "async/task_group.h"
#include "async/with_timeout.h"
#include "core/error.h"
#include "core/json/decode.h"
#include "internal/path/path.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/fix_tarrow_warnings/declaration.h"
#include "tools/sub_agent/sub_agent.h"

namespace tavik::tools::fix_tarrow_warnings {

using core::json::Json;
using internal::diagnostics::Diagnostics;
using internal::vorn::File;
using internal::vorn::Module;
using internal::vorn::SegmentView;

namespace {

// What one call keeps while its repairs run.
struct Phase {
  explicit Phase(std::int64_t segment_time_limit_ms)
      : segment_time_limit_ms(segment_time_limit_ms) {}

  // Shared by all files of the call, so the bound holds for the whole module and not for each
  // file.
  async::Semaphore permits{kConcurrentRepairs};
  std::int64_t segment_time_limit_ms;
  // Files whose segments were all handed out, with or without diagnostics; a file ending in
  // .trw.md is not counted.
  std::int64_t processed_files = 0;
  std::int64_t updated_segments = 0;
};

// The repairs of one file's segments, and the texts they accepted.
struct FileRepairs {
  std::shared_ptr<File> file;
  int running = 0;
  // Stays false while segments are still being handed out, so that a moment with no repair running
  // is not taken for the end of the file.
  bool dispatched = false;
  // Segment index and new text, in the order the repairs ended, not in file order.
  std::vector<std::pair<std::int64_t, std::string>> accepted;
};

// Writes the file once with every accepted text; counts the segments replaced.
async::Async<void> apply(std::shared_ptr<FileRepairs> repairs, std::shared_ptr<Phase> phase) {
  if (repairs->accepted.empty()) co_return;
  // Taken before the move below gives the vector away, and added to the total only after the write
  // has succeeded.
  const std::int64_t count = static_cast<std::int64_t>(repairs->accepted.size());
  co_await repairs->file->replace_segments(std::move(repairs->accepted));
  phase->updated_segments += count;
}

async::Async<void> repair_segment(std::shared_ptr<agent::Agent> root, std::string description,
                                  SegmentView segment, std::shared_ptr<Module> module,
                                  std::shared_ptr<FileRepairs> repairs,
                                  std::shared_ptr<Phase> phase) {
  // The permit was taken by the dispatcher; it goes back however this repair ends.
  async::Permit permit(phase->permits);
  // Two layers: the outer value is absent when the time limit passed, the inner one when the
  // sub-agent ended with no accepted text. Either way the segment stays as it is and the repair
  // still counts as ended.
  const std::optional<std::optional<std::string>> accepted = co_await async::with_timeout_opt(
      phase->segment_time_limit_ms,
      [&]() { return process_segment(root, description, segment, module); });
  if (accepted && *accepted) repairs->accepted.emplace_back(segment.index, std::move(**accepted));
  // Comes after the text is stored, since whoever sees zero writes the file. With two repairs done
  // while a third segment waits for a permit, running is 0 but dispatched is false, so nothing is
  // written yet.
  --repairs->running;
  if (repairs->dispatched && repairs->running == 0) co_await apply(repairs, phase);
}

async::Async<void> repair_all(std::shared_ptr<agent::Agent> root, std::string description,
                              std::shared_ptr<Module> module,
                              std::vector<std::shared_ptr<File>> files,
                              std::shared_ptr<Phase> phase) {
  co_await async::with_task_group<void>([&](async::TaskGroup<void>& group) -> async::Async<void> {
    for (const std::shared_ptr<File>& file : files) {
      if (file->path().ends_with(".trw.md")) continue;
      auto repairs = std::make_shared<FileRepairs>();
      repairs->file = file;
      for (const SegmentView& segment : file->segments()) {
        if (segment.diagnostics().is_empty()) continue;
        // Waiting here, before the spawn, keeps the number of started repairs within the permits.
        co_await phase->permits.acquire();
        // A permit handed over just as a repair failed arrives although the group is ending.
        if (group.state() != async::GroupState::Running) {
          // No repair will take this permit over, so it has to be given back here.
          phase->permits.release();
          co_return;
        }
        ++repairs->running;
        // Captures by value because the loop variables move on; repair_segment also takes its
        // arguments by value, so its frame refers to nothing in the lambda.
        group.spawn_bg([root, description, segment, module, repairs, phase]() {
          return repair_segment(root, description, segment, module, repairs, phase);
        });
      }
      // Set and then tested below with no suspension between, so the write is done either here or
      // by the last repair, not by both.
      repairs->dispatched = true;
      ++phase->processed_files;
      // Every repair of this file may have ended while later segments waited for a permit.
      if (repairs->running == 0) co_await apply(repairs, phase);
    }
  });
}

// A text with issues is still an ok result, so that the sub-agent can read them and submit again;
// the cell is then left alone and keeps an earlier accepted text. A later accepted text replaces
// it.
async::Async<tool::ToolResult<std::string>> submit(std::shared_ptr<Module> module,
                                                   SegmentView segment,
                                                   std::shared_ptr<std::optional<std::string>> cell,
                                                   Json args) {
  const Json* value = args.is_object() ? core::json::find_field(args, "segment") : nullptr;
  if (value == nullptr) co_return Result::error("Missing 'segment' argument");
  conventions::Decoded<std::string> decoded = conventions::decode_record(
      [&] { return core::json::decode_string(*value, core::json::JsonPath().key("segment")); });
  if (!decoded) {
    co_return Result::error("Invalid 'segment' argument: " + decoded.error->to_string(),
                            decoded.error);
  }
  const std::string text = std::move(*decoded);
  conventions::StepResult<std::string, Diagnostics> found = co_await conventions::run_step(
      conventions::failure_of<std::string>,
      "Failed to check patch: ", module->check_patch_replace(segment, text));
  if (!found) co_return std::move(found).failure();
  if (!found->is_empty()) {
    // The list is not empty here, so its first entry exists; that entry's path is paired with the
    // submitted text for rendering.
    const std::string rendered = co_await found->render(10, 1, {{(*found)[0].loc.path, text}});
    co_return Result::ok("The submitted code segment has the following issues:\n\n" + rendered +
                         "\n\nPlease fix these issues and resubmit the corrected code segment.");
  }
  *cell = text;
  co_return Result::ok("The submitted code segment has been verified to compile without errors.");
}

}  // namespace

const Json& submit_schema() {
  static const Json schema = [] {
    Json out = Json::object();
    out["properties"] = Json{
        {"segment", Json{{"description", "The fixed Tarrow code segment"}, {"type", "string"}}}};
    out["required"] = Json::array({"segment"});
    out["type"] = "object";
    return out;
  }();
  return schema;
}

namespace {

// The sub-agent's task: the problem, the segment and its diagnostics.
async::Async<std::string> build_segment_message(std::string_view description,
                                                const SegmentView& segment) {
  std::string out =
      "Please fix the following Tarrow snippet with the following problem(s):\n\n**Problem "
      "Description:**\n\n";
  out += description;
  out += "\n\n**Original Segment:**\n\n```tarrow\n";
  out += segment.content();
  out += "\n```\n";
  const Diagnostics diagnostics = segment.diagnostics();
  if (!diagnostics.is_empty()) {
    out += "**Errors:**\n";
    out += co_await diagnostics.render(10, 1);
    out += "\n";
  }
  // The tag must match the tool name given in submit_tarrow_segment_new; the name is written out
  // in both places.
  out +=
      "Please provide a corrected version of this snippet addressing all concerns above.\nUse the "
      "<submit_tarrow_segment/> tool to submit and verify your solution.";
  co_return out;
}

}  // namespace

tool::Tool<std::string> submit_tarrow_segment_new(
    std::shared_ptr<Module> module, SegmentView segment,
    std::shared_ptr<std::optional<std::string>> cell) {
  return tool::Tool<std::string>::new_(
      "Submit a fixed Tarrow code segment for verification", "submit_tarrow_segment",
      submit_schema(),
      [module = std::move(module), segment = std::move(segment), cell = std::move(cell)](
          Json args) { return submit(module, segment, cell, std::move(args)); });
}

// The sub-agent's own answer is not used; the result is whatever its tool left in the cell, empty
// if no submission was accepted.
async::Async<std::optional<std::string>> process_segment(std::shared_ptr<agent::Agent> root,
                                                         std::string description,
                                                         SegmentView segment,
                                                         std::shared_ptr<Module> module) {
  std::string task = co_await build_segment_message(description, segment);
  auto cell = std::make_shared<std::optional<std::string>>();
  // No limit of its own: the caller's covers the whole repair.
  co_await sub_agent::run(
      *root, {.tool = kName,
              .tools = {submit_tarrow_segment_new(module, segment, cell).to_agent_tool()},
              .system_prompt = std::string(system_prompt()),
              .task = std::move(task)});
  co_return *cell;
}

namespace {

// One call; never raises but `Cancelled`.
async::Async<Result> execute_fix_tarrow_warnings(Json args, std::shared_ptr<agent::Agent> agent,
                                                 Options options) {
  const Json* description = core::json::find_field(args, "description");
  const Json* project_path = core::json::find_field(args, "project_path");
  if (description == nullptr || !description->is_string() || project_path == nullptr ||
      !project_path->is_string()) {
    co_return Result::error("Missing 'description' or 'project_path' argument");
  }
  const std::string& given = project_path->get_ref<const std::string&>();
  if (std::optional<std::string> refusal = conventions::nul_refusal("project_path", given)) {
    co_return Result::error(std::move(*refusal));
  }
  // A relative path starts from the agent's working directory.
  const std::string path =
      internal::path::is_absolute(given) ? given : internal::path::join(agent->cwd(), given);

  conventions::StepResult<std::string, std::shared_ptr<Module>> loaded =
      co_await conventions::run_step(conventions::failure_of<std::string>,
                                     "Failed to load module: ", Module::load(path));
  if (!loaded) co_return std::move(loaded).failure();
  const std::shared_ptr<Module> module = *std::move(loaded);

  std::vector<std::shared_ptr<File>> files;
  for (std::shared_ptr<File> file : module->files()) files.push_back(std::move(file));

  // A failed or overlong check ends the call here, before any sub-agent is started.
  conventions::StepResult<std::string, void> checked = co_await conventions::run_step(
      conventions::failure_of<std::string>, "Failed to check module: ",
      async::with_timeout(
          options.check_time_limit_ms, [module]() { return module->check(); },
          core::Failure("Timeout after 4 minutes")));
  if (!checked) co_return std::move(checked).failure();

  auto phase = std::make_shared<Phase>(options.segment_time_limit_ms);
  // Files are written as their repairs finish, so when this step fails or runs out of time, those
  // already written stay changed, although the answer is the failure and not the counts.
  conventions::StepResult<std::string, void> repaired = co_await conventions::run_step(
      conventions::tool_failure_of<std::string>,
      "Failed to process segments: ", async::with_timeout(options.segments_time_limit_ms, [&]() {
        return repair_all(agent, description->get<std::string>(), module, files, phase);
      }));
  if (!repaired) co_return std::move(repaired).failure();
  co_return Result::ok("Processed " + std::to_string(phase->processed_files) +
                       " files and updated " + std::to_string(phase->updated_segments) +
                       " segments.");
}

}  // namespace

tool::Tool<std::string> new_(std::shared_ptr<agent::Agent> agent, Options options) {
  // The lambda keeps the agent and the options for repeated calls; each call works on its own
  // copies of them.
  return tool::Tool<std::string>(declaration(), [agent = std::move(agent), options](Json args) {
    return execute_fix_tarrow_warnings(std::move(args), agent, options);
  });
}

}  // namespace tavik::tools::fix_tarrow_warnings
