// Where a logger's records go. One transport is shared by a logger and all its children.
//
// Five variants, in this order: the console prints the record as one compact line on standard
// output (handed to a writer thread, in order, so a stopped reader never holds the loop; see
// console_writer.h); a file appends the same line to a file opened on the first record; a
// queue puts the JSON value on an event-loop queue; discard drops it; a callback receives the
// JSON value itself and must not raise. Only the file suspends (its access, mkdir, open and
// write run as worker jobs) and only the file can fail, with the `OSError` of the failed step.
// A file is opened at most once: its deliveries take turns, so records that arrive while the
// first one opens the file wait and are then appended in the order they came.
//
// A record is delivered even from a coroutine that is being cancelled (clean-up that logs what
// it did), and delivering never raises `Cancelled`: the cancellation is raised by the caller's
// next suspension point.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "async/fs/file.h"
#include "async/semaphore/semaphore.h"

namespace tavik::internal::pino {

using async::Async;

class Transport {
 public:
  struct Console {};
  struct File {
    explicit File(std::string path);
    std::string path;
    // Empty until the first record has opened the file; never closed afterwards.
    std::shared_ptr<std::optional<async::fs::File>> file;
    // Held by one delivery at a time.
    std::shared_ptr<async::Semaphore> turn;
  };
  struct Queue {
    std::shared_ptr<async::Queue<nlohmann::ordered_json>> queue;
  };
  struct Discard {};
  struct Callback {
    std::function<void(const nlohmann::ordered_json& record)> function;
  };
  using Variant = std::variant<Console, File, Queue, Discard, Callback>;

  explicit Transport(Variant variant) : variant_(std::move(variant)) {}

  static std::shared_ptr<Transport> console();
  static std::shared_ptr<Transport> callback(
      std::function<void(const nlohmann::ordered_json& record)> function);

  const Variant& variant() const { return variant_; }

  // Delivers one record and returns once it is delivered. The transport must outlive the
  // returned operation.
  Async<void> write(nlohmann::ordered_json record);

 private:
  Variant variant_;
};

// Creates the directory and its missing ancestors, outermost first, with 0755; EEXIST counts
// as success ("@fs.exists()", "@fs.mkdir()"). For the file transport.
Async<void> mkdir(std::string path);

}  // namespace tavik::internal::pino
