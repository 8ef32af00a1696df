#include "internal/conversation/manager.h"

#include <utility>

#include "core/json/write.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::internal::conversation {

Manager::Manager(std::string base, std::shared_ptr<uuid::Source> uuid,
                 std::shared_ptr<const clock::Clock> clock)
    : base_(std::move(base)), uuid_(std::move(uuid)), clock_(std::move(clock)) {}

async::Async<Manager> Manager::new_(std::shared_ptr<uuid::Source> uuid,
                                    std::shared_ptr<const clock::Clock> clock, std::string base) {
  Manager manager(std::move(base), std::move(uuid), clock ? std::move(clock) : clock::epoch());
  co_await fsx::make_agent_directory(manager.base_, "conversations");
  co_return manager;
}

std::string Manager::directory() const {
  return path::join(path::join(base_, ".vornagent"), "conversations");
}

std::string Manager::file_of(std::string_view id) const {
  return path::join(directory(), std::string(id) + ".json");
}

Conversation Manager::new_conversation(std::string name, std::optional<std::string> description) {
  std::string id = uuid::generator(uuid_).v4().to_string();
  return Conversation(clock_, std::move(name), std::move(description), std::move(id));
}

async::Async<void> Manager::save(const Conversation& conversation) const {
  const std::string file = file_of(conversation.id());
  const std::string text = core::json::write_pretty(conversation.to_json());
  co_await fsx::make_agent_directory(base_, "conversations");
  co_await fsx::write_to_file(file, text, fsx::InPlace::Never);
}

}  // namespace tavik::internal::conversation
