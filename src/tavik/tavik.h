// `Tavik`: the composition root of one server process.
//
// `Tavik::new_` chooses the model from the catalogues of the working directory and the home
// directory, makes the root agent, the process manager that starts background jobs (whose
// serving loop the caller runs), the job manager, the read record and the todo store, builds
// the eight workspace tools around them in registration order (tools/tool_set.h) and registers
// them, and adds the system message as the agent's first pending message. That message is the
// first record the event stream forwards: "ModelLoaded" and the eight "ToolAdded" come before
// it, and are not streamed.
//
// Raises the error of the home or working directory (a `core::Failure` for one that holds a NUL
// character), of reading the catalogues, of making the agent, and `ModelNotConfigured` when no
// model matches.
//
// The agent holds its tools, and the two tools that make sub-agents hold the agent: `Tavik`
// owns that cycle, so it is moved, never copied, and takes the tools from the agent when it goes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "async/async.h"
#include "internal/pino/logger.h"
#include "internal/spawn/manager.h"

namespace tavik {

struct Tavik {
  Tavik(internal::pino::Logger logger, std::shared_ptr<agent::Agent> agent,
        std::shared_ptr<internal::spawn::Manager> processes)
      : logger(std::move(logger)), agent(std::move(agent)), processes(std::move(processes)) {}
  Tavik(Tavik&&) = default;
  Tavik& operator=(Tavik&&) = delete;
  Tavik(const Tavik&) = delete;
  ~Tavik();

  internal::pino::Logger logger;
  std::shared_ptr<agent::Agent> agent;
  // Starts the background jobs of `execute_command`; its loop (`start`) is the owner's to run.
  std::shared_ptr<internal::spawn::Manager> processes;

  // `model`: the catalogue's name of the model, else its default choice. `working_directory`:
  // else the process's.
  static async::Async<Tavik> new_(internal::pino::Logger logger,
                                  std::optional<std::string> model = std::nullopt,
                                  std::optional<std::string> working_directory = std::nullopt);
};

// The system prompt: the general prelude, the guide to the language, and the guides of
// todo_read, todo_write and search_files, joined with "\n".
std::string system_prompt();

}  // namespace tavik
