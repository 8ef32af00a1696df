#include "async/internal/coroutine/coroutine.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "async/internal/coroutine/try_await.h"

namespace async::internal::coroutine {

namespace {

// The outermost frame of a coroutine: starts the body and records how it ended. It stays
// suspended at its end so that `reschedule`, not the frame itself, destroys it.
class RootFrame {
 public:
  struct promise_type {
    RootFrame get_return_object() noexcept {
      return RootFrame(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // The body's errors are caught inside the frame; nothing else can throw there.
    void unhandled_exception() noexcept { std::abort(); }
  };

  std::coroutine_handle<> handle() const { return handle_; }

 private:
  explicit RootFrame(std::coroutine_handle<promise_type> h) : handle_(h) {}
  std::coroutine_handle<promise_type> handle_;
};

}  // namespace

// The run queue: a ring of entries that grows by doubling and never shrinks, so queueing costs
// no allocation once the queue has reached its working size.
class RunQueue {
 public:
  struct Entry {
    Coroutine* coroutine;
    // The coroutine's suspension count when queued; any other count marks a stale entry.
    std::uint32_t suspension;
  };

  constexpr RunQueue() = default;
  RunQueue(const RunQueue&) = delete;
  RunQueue& operator=(const RunQueue&) = delete;
  ~RunQueue() { delete[] items_; }

  bool empty() const { return size_ == 0; }

  void push_back(Entry e) {
    if (size_ == capacity_) grow();
    items_[(head_ + size_) & (capacity_ - 1)] = e;
    ++size_;
  }

  Entry pop_front() {
    Entry e = items_[head_];
    head_ = (head_ + 1) & (capacity_ - 1);
    --size_;
    return e;
  }

  template <class F>
  void for_each(F f) {
    for (std::size_t i = 0; i < size_; ++i) f(items_[(head_ + i) & (capacity_ - 1)]);
  }

  void clear() { head_ = size_ = 0; }

 private:
  void grow() {
    std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    Entry* items = new Entry[capacity];
    for (std::size_t i = 0; i < size_; ++i) items[i] = items_[(head_ + i) & (capacity_ - 1)];
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
    head_ = 0;
  }

  Entry* items_ = nullptr;
  std::size_t capacity_ = 0;  // 0 or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

class Scheduler {
 public:
  using Entry = RunQueue::Entry;

  static Scheduler& get();

  // Every coroutine whose body has not ended, for `discard_unfinished`.
  static IntrusiveList<Coroutine>& unfinished() {
    static auto* list = new IntrusiveList<Coroutine>();  // never destroyed
    return *list;
  }

  static RootFrame run_root(Coroutine* c) {
    c->shielded_ = false;
    // Holds as well what the callable raises before it has made its frame.
    std::exception_ptr error = (co_await try_await([c]() { return c->run_body(); })).error();
    if (!error) error = std::move(c->pending_error_);
    c->finish(std::move(error));
  }

  void append(Coroutine& c) {
    ++c.queued_;
    run_queue.push_back(Entry{&c, c.suspensions_});
  }

  void reschedule() {
    for (;;) {
      if (idle_waiter && (run_queue.empty() || resumes >= idle_due)) {
        idle_waiter->enqueue();
      }
      if (run_queue.empty()) return;
      Entry entry = run_queue.pop_front();
      Coroutine& c = *entry.coroutine;
      --c.queued_;
      if (c.state_ != State::Suspended || c.suspensions_ != entry.suspension) {
        c.release_if_unused();
        continue;
      }
      c.ready_ = false;
      c.state_ = State::Running;
      if (c.counted_park_) {
        c.counted_park_ = false;
        --suspended;
      }
      c.resume_cancelled_ = c.cancelled_ && !c.shielded_;
      ++resumes;
      Coroutine* previous = current;
      current = &c;
      c.parked_.resume();
      current = previous;
      if (c.finished()) {
        c.destroy_frame();
        c.release_if_unused();
      }
    }
  }

  void discard_unfinished() {
    std::vector<CoroutinePtr> doomed;
    unfinished().for_each([&](Coroutine& c) { doomed.push_back(c.shared_from_this()); });
    run_queue.for_each([](Entry& e) { --e.coroutine->queued_; });
    run_queue.clear();
    idle_waiter = nullptr;
    for (const CoroutinePtr& c : doomed) {
      c->ListNode::unlink();
      if (c->counted_park_) {
        c->counted_park_ = false;
        --suspended;
      }
      c->error_ = cancelled_instance();
      c->state_ = State::Failure;
      c->destroy_frame();
    }
    for (const CoroutinePtr& c : doomed) c->self_.reset();
  }

  std::int32_t next_id = 0;
  std::uint64_t resumes = 0;
  long suspended = 0;
  long live = 0;
  Coroutine* current = nullptr;
  RunQueue run_queue;
  // The coroutine parked by `pause_for`, queued again when the queue runs dry or `resumes`
  // reaches `idle_due`.
  Coroutine* idle_waiter = nullptr;
  std::uint64_t idle_due = 0;
};

// Constant-initialised and never destroyed: the scheduler is there before any static initialiser
// could spawn, still there for coroutines destroyed at exit, and reached without a guard.
union SchedulerStorage {
  constexpr SchedulerStorage() : scheduler() {}
  ~SchedulerStorage() {}
  Scheduler scheduler;
};

constinit static SchedulerStorage scheduler_storage;

inline Scheduler& Scheduler::get() {
  return scheduler_storage.scheduler;
}

void fatal() {
  std::abort();
}

void fatal(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  std::abort();
}

Coroutine::Coroutine() {
  Scheduler& s = Scheduler::get();
  // Counted modulo 2^32: a long-lived process goes on past the largest id instead of
  // overflowing, and two ids meet again only 2^32 coroutines apart.
  s.next_id = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.next_id) + 1u);
  id_ = s.next_id;
  ++s.live;
}

Coroutine::~Coroutine() {
  --Scheduler::get().live;
}

void Coroutine::start() {
  Scheduler& s = Scheduler::get();
  root_ = Scheduler::run_root(this).handle();
  parked_ = root_;
  Scheduler::unfinished().push_back(*this);
  ready_ = true;
  s.append(*this);
}

void Coroutine::park(std::coroutine_handle<> frame, bool counted) {
  if (state_ != State::Running) fatal();
  state_ = State::Suspended;
  parked_ = frame;
  ++suspensions_;
  // Entries made before this park belong to earlier suspensions; they no longer count as ready.
  ready_ = false;
  if (counted) {
    counted_park_ = true;
    ++Scheduler::get().suspended;
  }
}

void Coroutine::enqueue() {
  // An entry for a finished coroutine would be dropped anyway, and could outlive the record.
  if (finished()) return;
  ready_ = true;
  Scheduler& s = Scheduler::get();
  // Queued by another party first (a cancel): the pending turn is that entry.
  if (s.idle_waiter == this) s.idle_waiter = nullptr;
  s.append(*this);
}

void Coroutine::wake() {
  enqueue();
}

void Coroutine::cancel() {
  cancelled_ = true;
  if (shielded_ || ready_) return;
  enqueue();
}

void Coroutine::finish(std::exception_ptr error) {
  if (error) {
    error_ = std::move(error);
    state_ = State::Failure;
  } else {
    state_ = State::Done;
  }
  ListNode::unlink();
  while (JoinNode* node = downstream_.pop_front()) {
    node->waiter->enqueue();
  }
}

void Coroutine::destroy_frame() noexcept {
  if (!root_) return;
  std::coroutine_handle<> root = std::exchange(root_, {});
  parked_ = {};
  root.destroy();
  release_body();
}

void Coroutine::release_if_unused() {
  if (!finished() || queued_ != 0 || !self_) return;
  CoroutinePtr last = std::move(self_);
  // `last` may be the final reference: nothing touches *this after this point.
}

JoinAwaiter Coroutine::wait() {
  return JoinAwaiter(shared_from_this());
}

void Coroutine::unwrap() const {
  switch (state_) {
    case State::Done:
      return;
    case State::Failure:
      std::rethrow_exception(error_);
    default:
      fatal();
  }
}

bool Suspend::await_ready() {
  coroutine_ = &current_coroutine();
  cancel_now_ = coroutine_->cancelled_ && !coroutine_->shielded_;
  return cancel_now_;
}

void Suspend::await_suspend(std::coroutine_handle<> frame) noexcept {
  coroutine_->park(frame, true);
}

bool Suspend::interrupted() const noexcept {
  return cancel_now_ || coroutine_->resume_cancelled_;
}

void Suspend::await_resume() const {
  if (interrupted()) raise_cancelled();
}

bool Pause::await_ready() {
  coroutine_ = &current_coroutine();
  cancel_now_ = coroutine_->cancelled_ && !coroutine_->shielded_;
  return cancel_now_;
}

void Pause::await_suspend(std::coroutine_handle<> frame) noexcept {
  coroutine_->park(frame, false);
  if (resumes_ == 0) {
    coroutine_->enqueue();
    return;
  }
  Scheduler& s = Scheduler::get();
  if (s.idle_waiter) fatal();
  s.idle_waiter = coroutine_;
  s.idle_due = s.resumes + resumes_;
}

void Pause::await_resume() const {
  if (cancel_now_ || coroutine_->resume_cancelled_) raise_cancelled();
}

bool JoinAwaiter::await_ready() {
  Coroutine& self = current_coroutine();
  if (&self == target_.get()) fatal();
  if (target_->finished()) return true;
  joined_ = true;
  node_.waiter = &self;
  target_->downstream_.push_back(node_);
  return park_.await_ready();
}

void JoinAwaiter::await_resume() {
  if (joined_) {
    node_.unlink();
    park_.await_resume();
    // Resumed normally before the target ended: nobody but the target wakes a join.
    if (!target_->finished()) fatal();
  }
  target_->unwrap();
}

void reschedule() {
  Scheduler::get().reschedule();
}

Coroutine& current_coroutine() {
  Coroutine* c = Scheduler::get().current;
  if (!c) fatal();
  return *c;
}

Coroutine* current_coroutine_or_null() {
  return Scheduler::get().current;
}

bool is_being_cancelled() {
  Coroutine& c = current_coroutine();
  return c.cancelled() && !c.shielded();
}

bool no_more_work() {
  Scheduler& s = Scheduler::get();
  return s.suspended == 0 && s.run_queue.empty();
}

bool has_immediately_ready_task() {
  return !Scheduler::get().run_queue.empty();
}

std::uint64_t resume_count() {
  return Scheduler::get().resumes;
}

long suspended_count() {
  return Scheduler::get().suspended;
}

long live_coroutines() {
  return Scheduler::get().live;
}

void discard_unfinished() {
  Scheduler::get().discard_unfinished();
}

namespace test {
void set_last_coroutine_id(std::int32_t id) {
  Scheduler::get().next_id = id;
}
}  // namespace test

}  // namespace async::internal::coroutine
