/*
 * Assembles a server step by step: the home and working directories lead to a model, the model to
 * the agent, and the agent's `cwd()` and `uuid()` to the managers and stores its tools work on. A
 * step that raises ends the assembly, and the later ones do not run.
 */
#include "tavik/tavik.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "file/manager.h"
#include "internal/os/os.h"
#include "job/job.h"
#include "model/loader.h"
#include "openai/message_param.h"
#include "prompt/prompt.h"
#include "tavik/model_not_configured.h"
#include "todo/todo.h"
#include "tool/agent_tool.h"
#include "tools/search_files/prompt.h"
#include "tools/todo_read/prompt.h"
#include "tools/todo_write/prompt.h"
#include "tools/tool_set.h"

namespace tavik {

std::string system_prompt() {
  const std::array<std::string_view, 5> texts = {
      prompt::prelude(),           prompt::tarrow(),
      tools::todo_read::prompt(),  tools::todo_write::prompt(),
      tools::search_files::prompt,
  };
  std::string out;
  for (std::string_view text : texts) {
    if (!out.empty()) out.push_back('\n');
    out += text;
  }
  return out;
}

async::Async<Tavik> Tavik::new_(internal::pino::Logger logger, std::optional<std::string> model,
                                std::optional<std::string> working_directory) {
  const std::string home = internal::os::home();
  // Only an absent argument falls back to the process's directory; an empty string is taken as
  // given.
  const std::string cwd = working_directory ? *working_directory : internal::os::cwd();
  // The system would take the directory only up to the NUL, and serve another project.
  if (cwd.find('\0') != std::string::npos) {
    throw core::Failure("the working directory must not contain a NUL character");
  }
  const model::Loader loader = co_await model::Loader::new_(home, cwd, logger);
  std::optional<model::Model> chosen = co_await loader.get_model(std::move(model));
  if (!chosen) throw ModelNotConfigured();
  std::shared_ptr<agent::Agent> root = co_await agent::Agent::new_(std::move(*chosen), logger, cwd);
  auto processes = std::make_shared<internal::spawn::Manager>(root->cwd());
  auto jobs = std::make_shared<job::Manager>(root->cwd(), processes);
  std::shared_ptr<file::Manager> read_record = file::manager(root->cwd());
  std::shared_ptr<todo::Todo> todo = todo::Todo::new_(root->uuid(), root->cwd());
  // Made before the tools are added, so that if `add_tools` or `add_message` raises, the
  // destructor still takes the tools from the agent and breaks the cycle between them.
  Tavik tavik(std::move(logger), root, std::move(processes));
  co_await root->add_tools(
      tools::build({std::move(jobs), std::move(read_record), std::move(todo), root->cwd(), root}));
  co_await root->add_message(openai::system_message(system_prompt()));
  co_return tavik;
}

Tavik::~Tavik() {
  // A moved-from `Tavik` has a null `agent`, so only the object that ended up with the agent drops
  // its tools.
  if (agent) agent->drop_tools();
}

}  // namespace tavik
