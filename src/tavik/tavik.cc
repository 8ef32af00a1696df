#include "tavik/tavik.h"

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/os/os.h"
#include "model/loader.h"
#include "openai/message_param.h"
#include "prompt/prompt.h"
#include "tavik/model_not_configured.h"
#include "tool/agent_tool.h"

namespace tavik {

std::string system_prompt() {
  const std::array<std::string_view, 2> texts = {prompt::prelude(), prompt::tarrow()};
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
  const std::string cwd = working_directory ? *working_directory : internal::os::cwd();
  const model::Loader loader = co_await model::Loader::new_(home, cwd, logger);
  std::optional<model::Model> chosen = co_await loader.get_model(std::move(model));
  if (!chosen) throw ModelNotConfigured();
  std::shared_ptr<agent::Agent> root = co_await agent::Agent::new_(std::move(*chosen), logger, cwd);
  auto processes = std::make_shared<internal::spawn::Manager>(root->cwd);
  std::vector<tool::AgentTool> tools;
  co_await root->add_tools(std::move(tools));
  co_await root->add_message(openai::system_message(system_prompt()));
  co_return Tavik{std::move(logger), std::move(root), std::move(processes)};
}

}  // namespace tavik
