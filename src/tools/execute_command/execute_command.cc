/*
 * Runs a shell command for the model, waiting for it or starting it as a background job, and
 * reports the outcome as JSON and as text. execute() has decode() check the arguments, which gives
 * either an Arguments or a message, and the background flag then picks run_background() or
 * run_foreground(). Both do their work inside run_step, so a raised error becomes a failure while
 * a cancellation goes on up. A success is a CommandResult holding one of three cases, which
 * to_json() and output() tell apart by visiting it.
 */
#include "tools/execute_command/execute_command.h"

#include <string_view>
#include <utility>

#include "core/json/decode.h"
#include "internal/path/path.h"
#include "internal/spawn/run.h"
#include "tools/conventions/arguments.h"
#include "tools/conventions/results.h"
#include "tools/execute_command/declaration.h"
#include "tools/execute_command/render_output.h"

namespace tavik::tools::execute_command {

namespace {

namespace spawn = internal::spawn;
using async::Async;
using core::json::Json;

// What the model asked for, or the message of the first argument it got wrong.
struct Arguments {
  std::string command;
  // In milliseconds, kept as the number given; run_foreground cuts it to a whole one.
  double timeout = kDefaultTimeoutMs;
  std::int64_t max_output_lines = kDefaultMaxOutputLines;
  std::string working_directory;
  bool background = false;
};

// Strict for some arguments and lenient for others: a command, timeout or background of the wrong
// kind is refused, while a max_output_lines that is no number, or a working_directory that is no
// string, gives way to its default.
std::variant<Arguments, std::string> decode(const Json& args, const std::string& base) {
  const Json* command = core::json::find_field(args, "command");
  if (command == nullptr || !command->is_string()) {
    return std::string("Error: 'command' parameters is required");
  }
  Arguments out;
  out.command = command->get<std::string>();

  if (const Json* timeout = core::json::find_field(args, "timeout")) {
    const std::optional<double> value = conventions::number_of(timeout);
    if (!value) return std::string("'timeout' must be a number");
    // Written as a negation so that NaN, which compares false with everything, would be refused
    // along with zero and negatives.
    if (!(*value > 0)) return std::string("'timeout' must be a positive integer");
    out.timeout = *value;
  }
  if (const std::optional<double> lines =
          conventions::number_of(core::json::find_field(args, "max_output_lines"))) {
    if (!(*lines > 0)) return std::string("'max_output_lines' must be a positive integer");
    // Cut toward zero and clamped to 32 bits: 20.9 becomes 20, and 1e12 becomes 2147483647.
    out.max_output_lines = conventions::cut_to_int(*lines);
  }
  const Json* directory = core::json::find_field(args, "working_directory");
  if (directory != nullptr && directory->is_string()) {
    const std::string& given = directory->get_ref<const std::string&>();
    if (std::optional<std::string> refusal = conventions::nul_refusal("working_directory", given)) {
      return std::move(*refusal);
    }
    // A relative directory is joined to base, which execute() takes from the job manager; an
    // absolute one stands as given.
    out.working_directory =
        internal::path::is_absolute(given) ? given : internal::path::join(base, given);
  } else {
    out.working_directory = base;
  }
  if (const Json* background = core::json::find_field(args, "background")) {
    if (!background->is_boolean()) return std::string("'background' must be a boolean");
    out.background = background->get<bool>();
  }
  return out;
}

// The output limit of the foreground runs; 0 means the runner's own.
std::size_t output_limit_setting = 0;

// args is taken by value so that it lives in this coroutine's frame: the step below captures it by
// reference and is awaited before the frame ends.
Async<Result> run_foreground(Arguments args) {
  const std::int64_t limit = conventions::cut_to_int(args.timeout);
  const std::size_t output_limit =
      output_limit_setting != 0 ? output_limit_setting : spawn::kOutputLimit;
  // The prefix is built from the command before the step starts, and so before the step can move
  // the command away.
  co_return co_await conventions::run_step(
      conventions::failure_of<CommandResult>,
      "Failed to execute command '" + args.command + "': ", [&]() -> Async<Result> {
        // A timeout is an answer and not a failure: it is caught inside the step, so run_step does
        // not see it and the model still gets the output collected so far. Other errors pass
        // through to run_step.
        try {
          // The whole command is one argument to sh -c, so pipes and redirections in it work as
          // shell syntax.
          spawn::CompletedProcess done = co_await spawn::spawn(
              "sh", {"-c", args.command}, args.working_directory, std::nullopt, std::nullopt, limit,
              spawn::kModelKeyVariables, output_limit);
          co_return Result::ok(
              CommandResult{CommandResult::Completed{std::move(args.command),
                                                     done.status,
                                                     std::move(done.stdout),
                                                     std::move(done.stderr),
                                                     args.max_output_lines,
                                                     {done.stdout_dropped, done.stderr_dropped}}});
        } catch (const spawn::TimedOut& e) {
          co_return Result::ok(
              CommandResult{CommandResult::TimedOut{std::move(args.command),
                                                    limit,
                                                    e.stdout(),
                                                    e.stderr(),
                                                    args.max_output_lines,
                                                    {e.stdout_dropped(), e.stderr_dropped()}}});
        }
      });
}

// Answers once the job is started, so the result has an id but no status or output. The timeout
// and the line limit are not passed on to the job.
Async<Result> run_background(std::shared_ptr<job::Manager> jobs, Arguments args) {
  co_return co_await conventions::run_step(
      conventions::tool_failure_of<CommandResult>,
      "Failed to start background job for command '" + args.command + "': ",
      [&]() -> Async<Result> {
        // A job runs in the job manager's own directory, whatever the model asked for.
        job::Job started = co_await jobs->spawn(args.command, std::nullopt, args.command);
        co_return Result::ok(
            CommandResult{CommandResult::Background{std::move(args.command), started.id}});
      });
}

}  // namespace

Json CommandResult::to_json() const {
  struct Visitor {
    // Counts are added only when above zero: 0 for stdout and 12 for stderr adds just
    // "stderr_dropped": 12.
    static Json with_dropped(Json fields, const Dropped& dropped) {
      if (dropped.stdout > 0) fields["stdout_dropped"] = dropped.stdout;
      if (dropped.stderr > 0) fields["stderr_dropped"] = dropped.stderr;
      return fields;
    }
    Json operator()(const Completed& c) const {
      return conventions::case_json("Completed",
                                    with_dropped(Json{{"command", c.command},
                                                      {"status", c.status},
                                                      {"stdout", c.stdout},
                                                      {"stderr", c.stderr},
                                                      {"max_output_lines", c.max_output_lines}},
                                                 c.dropped));
    }
    Json operator()(const TimedOut& t) const {
      return conventions::case_json("TimedOut",
                                    with_dropped(Json{{"command", t.command},
                                                      {"timeout", t.timeout},
                                                      {"stdout", t.stdout},
                                                      {"stderr", t.stderr},
                                                      {"max_output_lines", t.max_output_lines}},
                                                 t.dropped));
    }
    Json operator()(const Background& b) const {
      return conventions::case_json("Background",
                                    Json{{"command", b.command}, {"job_id", b.job_id.to_json()}});
    }
  };
  // std::visit needs an overload for each case, so a case added to the variant has to be handled
  // here and in output().
  return std::visit(Visitor{}, value);
}

void CommandResult::output(std::string& buffer) const {
  struct Visitor {
    std::string& out;
    // A block, and where the kept output ends, what was dropped after it.
    void block(std::string_view label, const std::string& text, std::int64_t lines,
               std::int64_t dropped) const {
      out += "\n" + render_output(label, text, lines);
      // These bytes are counted apart from any limit on lines, which is handed to render_output
      // above.
      if (dropped > 0) {
        out += "\n... (" + std::to_string(dropped) + " more bytes of " + std::string(label) +
               " were dropped; try using redirection to pipe output to a file) ...";
      }
    }
    // The line limit goes to each stream separately, so a limit of 100 is not shared between the
    // two.
    void blocks(const std::string& stdout, const std::string& stderr, std::int64_t lines,
                const Dropped& dropped) const {
      block("STDOUT", stdout, lines, dropped.stdout);
      block("STDERR", stderr, lines, dropped.stderr);
    }
    void operator()(const Completed& c) const {
      out += "Command " + c.command + " exited with status " + std::to_string(c.status) + ".";
      blocks(c.stdout, c.stderr, c.max_output_lines, c.dropped);
    }
    void operator()(const TimedOut& t) const {
      // Integer division drops the part of a second: 600000 gives 600, and 2500 gives 2.
      out += "Command " + t.command + " timed out after " + std::to_string(t.timeout / 1000) +
             " seconds.";
      blocks(t.stdout, t.stderr, t.max_output_lines, t.dropped);
    }
    void operator()(const Background& b) const {
      out += "Command " + b.command + " started in background with Job ID " + b.job_id.output();
    }
  };
  std::visit(Visitor{buffer}, value);
}

namespace {

// One call; never raises but `Cancelled`.
Async<Result> execute(std::shared_ptr<job::Manager> jobs, Json args) {
  std::variant<Arguments, std::string> decoded = decode(args, jobs->working_directory());
  if (std::string* message = std::get_if<std::string>(&decoded)) {
    // The message goes out as decode() worded it; no run_step prefix is added, since nothing has
    // been run.
    co_return Result::error(std::move(*message));
  }
  // Refers into decoded, which stays in this frame; the check above has ruled out the message, so
  // std::get finds an Arguments.
  Arguments& arguments = std::get<Arguments>(decoded);
  if (arguments.background)
    co_return co_await run_background(std::move(jobs), std::move(arguments));
  co_return co_await run_foreground(std::move(arguments));
}

}  // namespace

namespace test {
// Affects foreground runs started afterwards, since each reads the setting once at its start; 0
// brings back the runner's own limit.
void set_output_limit(std::size_t bytes) {
  output_limit_setting = bytes;
}
}  // namespace test

// The closure shares ownership of the job manager, which therefore lives at least as long as the
// tool, and each call receives its own share to hold while it runs.
tool::Tool<CommandResult> new_(std::shared_ptr<job::Manager> jobs) {
  return tool::Tool<CommandResult>(declaration(),
                                   [jobs](Json args) { return execute(jobs, std::move(args)); });
}

}  // namespace tavik::tools::execute_command
