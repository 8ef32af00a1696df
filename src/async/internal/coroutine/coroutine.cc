#include "async/internal/coroutine/coroutine.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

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

class Scheduler {
 public:
  struct Entry {
    Coroutine* coroutine;
    // The coroutine's suspension count when queued; any other count marks a stale entry.
    std::uint32_t suspension;
  };

  static Scheduler& get() {
    static Scheduler* scheduler = new Scheduler();  // never reset, never destroyed
    return *scheduler;
  }

  static RootFrame run_root(Coroutine* c) {
    c->shielded_ = false;
    std::exception_ptr error;
    try {
      error = co_await c->run_body().settle();
    } catch (...) {
      // The callable itself threw before making its frame.
      error = std::current_exception();
    }
    if (!error) error = std::move(c->pending_error_);
    c->finish(std::move(error));
  }

  void append(Coroutine& c) {
    ++c.queued_;
    run_queue.push_back(Entry{&c, c.suspensions_});
  }

  void reschedule() {
    while (!run_queue.empty()) {
      Entry entry = run_queue.front();
      run_queue.pop_front();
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
    Scheduler& s = *this;
    std::vector<CoroutinePtr> doomed;
    s.unfinished.for_each([&](Coroutine& c) { doomed.push_back(c.shared_from_this()); });
    for (Scheduler::Entry& e : s.run_queue) --e.coroutine->queued_;
    s.run_queue.clear();
    for (const CoroutinePtr& c : doomed) {
      c->ListNode::unlink();
      if (c->counted_park_) {
        c->counted_park_ = false;
        --s.suspended;
      }
      c->error_ = cancelled_instance();
      c->state_ = State::Failure;
      c->destroy_frame();
    }
    for (const CoroutinePtr& c : doomed) c->self_.reset();
  }

  std::int32_t next_id = 0;
  long suspended = 0;
  long live = 0;
  Coroutine* current = nullptr;
  std::deque<Entry> run_queue;
  // Every coroutine whose body has not ended, for `discard_unfinished`.
  IntrusiveList<Coroutine> unfinished;
};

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
  s.unfinished.push_back(*this);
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
  Scheduler::get().append(*this);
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
  coroutine_->enqueue();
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

long suspended_count() {
  return Scheduler::get().suspended;
}

long live_coroutines() {
  return Scheduler::get().live;
}

void discard_unfinished() {
  Scheduler::get().discard_unfinished();
}

namespace testing {
void set_last_coroutine_id(std::int32_t id) {
  Scheduler::get().next_id = id;
}
}  // namespace testing

}  // namespace async::internal::coroutine
