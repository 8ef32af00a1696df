/*
 * Creates conversations and saves each one as a JSON file named after its id, in a directory under
 * the base. The asynchronous factory makes that directory before it hands out a manager, and
 * saving makes it again if it has since gone. New conversations share the manager's clock and take
 * their ids from its uuid source.
 */
#include "internal/conversation/manager.h"

#include <cerrno>
#include <utility>

#include "async/os_error/os_error.h"
#include "core/json/pretty_writer.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::internal::conversation {

Manager::Manager(std::string base, std::shared_ptr<uuid::Source> uuid,
                 std::shared_ptr<const clock::Clock> clock)
    : base_(std::move(base)), uuid_(std::move(uuid)), clock_(std::move(clock)) {}

async::Async<Manager> Manager::new_(std::shared_ptr<uuid::Source> uuid,
                                    std::shared_ptr<const clock::Clock> clock, std::string base) {
  // A null clock is replaced by the epoch clock here, before any conversation can read it.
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
  std::string text;
  // Reserves the last saved size plus an eighth, so 8000 bytes then gives room for 9000 now.
  text.reserve(last_size_ + last_size_ / 8);
  core::json::PrettyWriter writer(text);
  conversation.write_json(writer);
  last_size_ = text.size();
  // The directory is made again only when it has gone (the write then finds no directory):
  // a look before every save would cost each turn a round trip to a worker.
  bool missing = false;
  try {
    co_await fsx::write_to_file(file, text, fsx::InPlace::Never);
  } catch (const async::OSError& e) {
    if (e.errnum() != ENOENT) throw;
    missing = true;
  }
  if (!missing) co_return;
  co_await fsx::make_agent_directory(base_, "conversations");
  // A failure of this second write goes to the caller; there is no further try.
  co_await fsx::write_to_file(file, text, fsx::InPlace::Never);
}

}  // namespace tavik::internal::conversation
