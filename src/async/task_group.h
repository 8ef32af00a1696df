// Task groups: structured concurrency for coroutines.
//
// `co_await with_task_group<T>(body)` opens a `TaskGroup<T>`, runs `body(group)` as the group's
// first child and returns only after every child of the group has ended:
//   - the result is the body's value, or the value of the first `return_immediately`;
//   - the first failure that the group does not expect cancels every other child, and the
//     caller receives it once all children have unwound; a later failure other than `Cancelled`
//     replaces it;
//   - cancelling the caller cancels the whole group (the caller then receives `Cancelled`);
//   - children spawned with `no_wait` are not waited for: they are cancelled when the last
//     waited child ends, and the caller waits until they have unwound;
//   - a child spawned with `allow_failure` may fail without affecting anyone; its error is still
//     visible to `Task::wait`.
// Children run later, in queue order, never inside the spawning coroutine. Spawning into a group
// that has stopped running prints "trying to spawn from a terminated task group" and aborts.
//
//   int n = co_await with_task_group<int>([](TaskGroup<int>& g) -> Async<int> {
//     Task<int> a = g.spawn([]() -> Async<int> { co_return 1; });
//     g.spawn_bg(background_loop, /*no_wait=*/true);
//     co_return co_await a.wait() + 1;
//   });
//
// A group keeps every spawned callable alive until its child has ended.
#pragma once

#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "async/internal/coroutine/async.h"
#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/internal/coroutine/try_await.h"

namespace async {

using internal::coroutine::CoroutinePtr;

namespace detail {

// The result slot of a group: the value for T, a flag for void.
template <class T>
struct ResultSlot {
  std::optional<T> value;
  bool empty() const { return !value.has_value(); }
  void set(T v) { value.emplace(std::move(v)); }
  T get() const { return *value; }
  T take() { return std::move(*value); }
};

template <>
struct ResultSlot<void> {
  bool present = false;
  bool empty() const { return !present; }
  void set() { present = true; }
  void get() const {}
  void take() {}
};

}  // namespace detail

// The handle of a child spawned by `TaskGroup::spawn`, whose value `wait` returns.
template <class U>
class Task {
 public:
  using Cell = std::shared_ptr<detail::ResultSlot<U>>;
  Task(Cell cell, CoroutinePtr coroutine)
      : cell_(std::move(cell)), coroutine_(std::move(coroutine)) {}

  // The child's value, or its error (also `Cancelled`). A child that has ended answers at once;
  // a waiter cancelled meanwhile raises `Cancelled` and leaves the child running.
  Async<U> wait() const { return wait_for(cell_, coroutine_); }

  const CoroutinePtr& coroutine() const { return coroutine_; }

 private:
  static Async<U> wait_for(Cell cell, CoroutinePtr coroutine) {
    co_await coroutine->wait();
    co_return cell->get();
  }

  Cell cell_;
  CoroutinePtr coroutine_;
};

enum class GroupState { Done = 0, Failure = 1, Running = 2 };

template <class T>
class TaskGroup : public std::enable_shared_from_this<TaskGroup<T>> {
 public:
  explicit TaskGroup(internal::coroutine::Coroutine& parent) : parent_(&parent) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  GroupState state() const { return state_; }

  // Spawns body (a callable returning Async<void>) as a child and returns its coroutine.
  template <class F>
  CoroutinePtr spawn_coroutine(F body, bool no_wait, bool allow_failure) {
    if (state_ != GroupState::Running) {
      internal::coroutine::fatal("trying to spawn from a terminated task group");
    }
    if (!no_wait) ++waited_;
    auto self = this->shared_from_this();
    auto slot = children_.insert(children_.end(), nullptr);
    CoroutinePtr child = internal::coroutine::spawn([self, slot, body = std::move(body), no_wait,
                                                     allow_failure]() mutable -> Async<void> {
      std::exception_ptr error = (co_await internal::coroutine::try_await(std::ref(body))).error();
      bool cancelled = error && internal::coroutine::is_cancelled_error(error);
      self->child_ended(slot, error, cancelled, no_wait, allow_failure);
      if (error) internal::coroutine::current_coroutine().end_with_error(std::move(error));
    });
    *slot = child.get();
    return child;
  }

  // Spawns a child without a handle.
  template <class F>
  void spawn_bg(F body, bool no_wait = false, bool allow_failure = false) {
    spawn_coroutine(std::move(body), no_wait, allow_failure);
  }

  // Spawns a child whose value can be waited for.
  template <class F>
  auto spawn(F body, bool no_wait = false, bool allow_failure = false)
      -> Task<internal::coroutine::async_value_t<std::invoke_result_t<F&>>> {
    using U = internal::coroutine::async_value_t<std::invoke_result_t<F&>>;
    auto cell = std::make_shared<detail::ResultSlot<U>>();
    CoroutinePtr c = spawn_coroutine(
        [cell, body = std::move(body)]() mutable -> Async<void> {
          if constexpr (std::is_void_v<U>) {
            co_await std::invoke(body);
            cell->set();
          } else {
            U value = co_await std::invoke(body);
            cell->set(std::move(value));
          }
        },
        no_wait, allow_failure);
    return Task<U>(std::move(cell), std::move(c));
  }

  // Ends the group early with value (the first value wins) and cancels every other child.
  // Always raises `Cancelled` in the caller, which then unwinds.
  template <class... V>
  [[noreturn]] void return_immediately(V&&... value) {
    if (result_.empty()) result_.set(std::forward<V>(value)...);
    if (state_ == GroupState::Running) {
      state_ = GroupState::Done;
      internal::coroutine::Coroutine* me = internal::coroutine::current_coroutine_or_null();
      for (internal::coroutine::Coroutine* c : children_) {
        if (!me || !(*c == *me)) c->cancel();
      }
    }
    internal::coroutine::raise_cancelled();
  }

  // The body's end (internal to `with_task_group`).
  template <class... V>
  void set_result_if_empty(V&&... value) {
    if (result_.empty()) result_.set(std::forward<V>(value)...);
  }

  // The caller's side of `with_task_group` (internal).
  Async<T> wait_for_children();

 private:
  using Slot = std::list<internal::coroutine::Coroutine*>::iterator;

  void cancel_children() {
    for (internal::coroutine::Coroutine* c : children_) c->cancel();
  }

  void child_ended(Slot slot, const std::exception_ptr& error, bool cancelled, bool no_wait,
                   bool allow_failure) {
    children_.erase(slot);
    if (error && !allow_failure) {
      if (state_ == GroupState::Running) {
        cancel_children();
        state_ = GroupState::Failure;
        error_ = error;
      } else if (!cancelled) {
        state_ = GroupState::Failure;
        error_ = error;
      }
    }
    if (!no_wait && --waited_ == 0 && state_ == GroupState::Running) {
      cancel_children();
      state_ = GroupState::Done;
    }
    if (children_.empty()) parent_->wake();
  }

  int waited_ = 0;
  detail::ResultSlot<T> result_;
  std::list<internal::coroutine::Coroutine*> children_;
  internal::coroutine::Coroutine* parent_;
  GroupState state_ = GroupState::Running;
  std::exception_ptr error_;
};

template <class T>
Async<T> TaskGroup<T>::wait_for_children() {
  auto keep = this->shared_from_this();
  bool interrupted = false;
  try {
    co_await internal::coroutine::suspend();
  } catch (const Cancelled&) {
    interrupted = true;
  }
  if (interrupted && state_ == GroupState::Running) {
    state_ = GroupState::Failure;
    error_ = internal::coroutine::cancelled_instance();
    cancel_children();
  }
  if (!children_.empty()) {
    // The second wait cannot be interrupted: the group never returns before its children end.
    internal::coroutine::Coroutine& self = internal::coroutine::current_coroutine();
    bool was_shielded = self.shielded();
    self.set_shielded(true);
    co_await internal::coroutine::suspend();
    self.set_shielded(was_shielded);
  }
  switch (state_) {
    case GroupState::Failure:
      std::rethrow_exception(error_);
    case GroupState::Done:
      co_return result_.take();
    default:
      internal::coroutine::fatal();
  }
}

// Runs body(group) in a new group and returns its result once every child has ended.
// body is a callable taking `TaskGroup<T>&` and returning `Async<T>`.
template <class T, class F>
Async<T> with_task_group(F body) {
  internal::coroutine::Coroutine& parent = internal::coroutine::current_coroutine();
  auto group = std::make_shared<TaskGroup<T>>(parent);
  TaskGroup<T>* g = group.get();
  group->spawn_coroutine(
      [g, body = std::move(body)]() mutable -> Async<void> {
        if constexpr (std::is_void_v<T>) {
          co_await std::invoke(body, *g);
          g->set_result_if_empty();
        } else {
          T value = co_await std::invoke(body, *g);
          g->set_result_if_empty(std::move(value));
        }
      },
      false, false);
  co_return co_await group->wait_for_children();
}

}  // namespace async
