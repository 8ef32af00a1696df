// `ReadAhead`: files read a few at a time ahead of the one being searched, and handed out in the
// order they were added, whatever order their reads end in.
//
// A search learns its files one by one from the walk, which waits on listings and on git;
// reading them side by side meanwhile hides most of the reading time. The walk `add`s each file
// and `finish`es; the search takes them with `next`. Reads start once the walk next waits (so a
// directory's files go out together), a batch of up to `files_per_read` files at a time, at
// most `reads_in_flight` batches at once, and only within a bounded distance of the file `next`
// hands out next, so few texts are held ahead. The reader says for each file of a batch what it
// found: its text, nothing to search in it, or nothing yet (the taker then reads that file
// itself at its turn, which is how slow cases such as very large files, special files and
// failures keep the behaviour of a plain read). After `stop`, no further read starts.
//
// The reads run as children of the group given; the object must outlive them, so make it before
// the group and end the group before it goes.
//
//   std::optional<ReadAhead> files;
//   co_await with_task_group<void>([&](TaskGroup<void>& group) -> Async<void> {
//     files.emplace(group, ReadAhead::Limits{4, 8}, read_batch);
//     group.spawn_bg([&]() -> Async<void> { ... files->add(path); ... files->finish(); });
//     while (std::optional<ReadAhead::File> file = co_await files->next()) { ... }
//   });
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "async/aqueue/queue.h"
#include "async/async.h"
#include "async/task_group.h"

namespace tavik::tools::search_files {

using async::Async;

class ReadAhead {
 public:
  struct File {
    // What the reader found.
    enum class Outcome { Unread, Text, Nothing };

    std::string path;
    Outcome outcome = Outcome::Unread;
    // With `Text`.
    std::string text;
  };

  // Fills in the outcome (and text) of each file of a batch; raises only `Cancelled`.
  using Reader = std::function<Async<void>(std::span<File* const> files)>;

  struct Limits {
    std::size_t reads_in_flight;
    std::size_t files_per_read;
  };

  // A limit of 0 counts as 1.
  ReadAhead(async::TaskGroup<void>& group, Limits limits, Reader read);
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next file of the search.
  void add(std::string path);
  // No file follows.
  void finish();
  // The next file in the order added, once its read is over; none after the last one when
  // finished. Raises only `Cancelled`.
  Async<std::optional<File>> next();
  // No further read starts; reads under way end by themselves.
  void stop();

 private:
  struct Slot {
    File file;
    bool done = false;
  };

  bool may_start() const;
  void start_reads();
  Async<void> read_batch(std::vector<Slot*> batch);
  void wake_taker();

  async::TaskGroup<void>& group_;
  std::size_t reads_in_flight_;
  std::size_t files_per_read_;
  std::size_t window_;
  Reader read_;
  // From the next file to hand out on; a deque keeps the slots in place while reads fill them.
  std::deque<Slot> slots_;
  // Index in `slots_` of the first file whose read has not started.
  std::size_t next_start_ = 0;
  std::size_t in_flight_ = 0;
  // A child that starts reads is queued (it runs when the walk next waits).
  bool start_queued_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  bool taker_waiting_ = false;
  async::Queue<int> wake_;
};

}  // namespace tavik::tools::search_files
