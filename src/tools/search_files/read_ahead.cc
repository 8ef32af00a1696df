#include "tools/search_files/read_ahead.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "async/try_await.h"

namespace tavik::tools::search_files {

namespace {

// How far ahead of the taker reads may start, in batches in flight: enough that one slow batch
// does not hold up the others, little enough that the texts waiting for their turn stay few.
constexpr std::size_t kWindowPerRead = 2;

}  // namespace

ReadAhead::ReadAhead(async::TaskGroup<void>& group, Limits limits, Reader read)
    : group_(group),
      reads_in_flight_(std::max<std::size_t>(limits.reads_in_flight, 1)),
      files_per_read_(std::max<std::size_t>(limits.files_per_read, 1)),
      window_(reads_in_flight_ * files_per_read_ * kWindowPerRead),
      read_(std::move(read)) {}

void ReadAhead::add(std::string path) {
  slots_.push_back(Slot{File{std::move(path), File::Outcome::Unread, {}}});
  // Started from a child of its own, which runs once the walk waits: the files the walk adds
  // meanwhile go out in the same batches.
  if (start_queued_ || !may_start() || in_flight_ >= reads_in_flight_) return;
  start_queued_ = true;
  group_.spawn_bg([this]() -> Async<void> {
    start_queued_ = false;
    start_reads();
    co_return;
  });
}

void ReadAhead::finish() {
  finished_ = true;
  wake_taker();
}

void ReadAhead::stop() {
  stopped_ = true;
}

Async<std::optional<ReadAhead::File>> ReadAhead::next() {
  while (true) {
    if (!slots_.empty() && slots_.front().done) {
      File file = std::move(slots_.front().file);
      slots_.pop_front();
      --next_start_;
      start_reads();
      co_return file;
    }
    if (slots_.empty() && finished_) co_return std::nullopt;
    // The taker needs the front file now: a batch queued for later starts at once.
    start_reads();
    taker_waiting_ = true;
    co_await wake_.get();
  }
}

void ReadAhead::start_reads() {
  while (may_start() && in_flight_ < reads_in_flight_ && next_start_ < slots_.size() &&
         next_start_ < window_) {
    const std::size_t end = std::min({slots_.size(), window_, next_start_ + files_per_read_});
    std::vector<Slot*> batch;
    for (; next_start_ < end; ++next_start_) batch.push_back(&slots_[next_start_]);
    ++in_flight_;
    group_.spawn_bg([this, batch = std::move(batch)]() { return read_batch(batch); });
  }
}

Async<void> ReadAhead::read_batch(std::vector<Slot*> batch) {
  std::vector<File*> files;
  for (Slot* slot : batch) files.push_back(&slot->file);
  const async::Outcome<void> read = co_await async::try_await([&]() { return read_(files); });
  // The whole group is going: nobody takes these files any more.
  read.rethrow_if_cancelled();
  for (Slot* slot : batch) {
    // A reader that failed leaves the rest for the taker to read.
    if (!read) {
      slot->file.outcome = File::Outcome::Unread;
      slot->file.text.clear();
    }
    slot->done = true;
  }
  --in_flight_;
  start_reads();
  wake_taker();
}

bool ReadAhead::may_start() const {
  // A group that is going down (failed or cancelled) takes no new child, and a walk cancelled
  // meanwhile may still add a file or two before it meets its cancellation.
  return !stopped_ && group_.state() == async::GroupState::Running;
}

void ReadAhead::wake_taker() {
  if (!taker_waiting_) return;
  taker_waiting_ = false;
  wake_.put(0);
}

}  // namespace tavik::tools::search_files
