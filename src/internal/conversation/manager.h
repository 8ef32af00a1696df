// The conversation store: makes conversations and writes each one's file under the working
// directory, at <base>/.vornagent/conversations/<id>.json.
//
// The store keeps none of the conversations it makes: each belongs to whoever asked for it.
// Files are only written, never read back; one of an earlier run stays untouched beside new
// ones, whose ids are fresh version-4 UUIDs. A save replaces the file whole through
// `fsx::write_to_file`, creating the directories again when they have gone, and never writes
// it in place: where the file cannot be replaced, the save fails and the file keeps its last
// whole contents. The text is the conversation's JSON form indented by two blanks, in UTF-8
// without a byte-order mark.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "async/async.h"
#include "clock/clock.h"
#include "internal/conversation/conversation.h"
#include "internal/uuid/uuid.h"

namespace tavik::internal::conversation {

class Manager {
 public:
  // A store on `base` that draws ids from `uuid` and stamps with `clock` (the system clock
  // when null). Creates <base>/.vornagent/conversations and its missing parents when it does
  // not exist; raises the file system's `OSError`.
  static async::Async<Manager> new_(std::shared_ptr<uuid::Source> uuid,
                                    std::shared_ptr<const clock::Clock> clock, std::string base);

  const std::string& base() const { return base_; }
  // <base>/.vornagent/conversations.
  std::string directory() const;
  // The file of the conversation with this id.
  std::string file_of(std::string_view id) const;

  // A new empty conversation with a fresh id; nothing is written. Raises what the UUID source
  // raises.
  Conversation new_conversation(std::string name,
                                std::optional<std::string> description = std::nullopt);

  // Writes the conversation's file. Raises the file system's `OSError`.
  async::Async<void> save(const Conversation& conversation) const;

 private:
  Manager(std::string base, std::shared_ptr<uuid::Source> uuid,
          std::shared_ptr<const clock::Clock> clock);

  std::string base_;
  std::shared_ptr<uuid::Source> uuid_;
  std::shared_ptr<const clock::Clock> clock_;
  // The size of the last text saved: the next one, a little longer, is made in one allocation.
  mutable std::size_t last_size_ = 0;
};

}  // namespace tavik::internal::conversation
