#include "agent/event_target.h"

namespace tavik::agent {

async::Async<void> EventTarget::start() {
  while (true) {
    const Event event = co_await queue_.get();
    // Copies, so a listener list changed meanwhile cannot pull a running listener away.
    const std::vector<Listener> now = listeners;
    for (const Listener& listener : now) co_await listener(event);
  }
}

}  // namespace tavik::agent
