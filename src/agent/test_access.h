// An agent's own state, for the tests and benchmarks that set it up or look into it: what no
// other package reads.
//
//   TestAccess::pending(*agent).push_back(openai::user_message("hi"));
#pragma once

#include <memory>
#include <vector>

#include "agent/agent.h"

namespace tavik::agent {

struct TestAccess {
  static std::shared_ptr<internal::rand::Rand>& rand(Agent& a) { return a.rand_; }
  static std::shared_ptr<internal::uuid::Source>& uuid(Agent& a) { return a.uuid_; }
  static tavik::model::Model& model(Agent& a) { return a.model_; }
  static internal::pino::Logger& logger(Agent& a) { return a.logger_; }
  static internal::conversation::Conversation& conversation(Agent& a) { return a.conversation_; }
  static std::vector<openai::ChatCompletionMessageParam>& pending(Agent& a) { return a.pending_; }
  static EventTarget& event_target(Agent& a) { return a.event_target_; }
  static internal::token::Counter& counter(Agent& a) { return a.counter_; }
  static context::Pruner& pruner(Agent& a) { return a.pruner_; }
  static internal::conversation::Manager& manager(Agent& a) { return a.manager_; }
  static openai::ChatOptions& chat_options(Agent& a) { return a.chat_options_; }
};

}  // namespace tavik::agent
