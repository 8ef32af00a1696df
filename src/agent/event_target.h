// The queue of an agent's events and the dispatcher that takes them off it.
//
// `emit` never waits and never fails: events wait in the queue, however many, until a
// dispatcher runs (the agent runs one beside each run of its loop), which hands each event to
// every listener in order, waiting for each. Nothing in the system registers a listener, so the
// dispatcher only drains the queue; the log records are written by `Agent::emit` at once.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "agent/event.h"
#include "async/aqueue/queue.h"
#include "async/async.h"

namespace tavik::agent {

class EventTarget {
 public:
  using Listener = std::function<async::Async<void>(const Event&)>;

  void emit(Event event) { queue_.put(std::move(event)); }

  // Runs until cancelled; a listener that raises ends it with that error.
  async::Async<void> start();

  // Events waiting for the dispatcher.
  std::size_t queued() const { return queue_.size(); }

  std::vector<Listener> listeners;

 private:
  async::aqueue::Queue<Event> queue_;
};

}  // namespace tavik::agent
