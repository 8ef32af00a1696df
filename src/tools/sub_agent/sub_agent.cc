#include "tools/sub_agent/sub_agent.h"

#include <memory>
#include <utility>

#include "async/with_timeout.h"
#include "openai/message_param.h"

namespace tavik::tools::sub_agent {

async::Async<void> run(const agent::Agent& parent, Brief brief) {
  std::shared_ptr<agent::Agent> sub = co_await parent.new_sub_agent(brief.tool);
  co_await sub->add_tools(std::move(brief.tools));
  co_await sub->add_message(openai::system_message(brief.system_prompt));
  co_await sub->add_message(openai::user_message(brief.task));
  if (!brief.time_limit_ms) {
    co_await sub->start();
    co_return;
  }
  co_await async::with_timeout(*brief.time_limit_ms, [sub]() { return sub->start(); });
}

}  // namespace tavik::tools::sub_agent
