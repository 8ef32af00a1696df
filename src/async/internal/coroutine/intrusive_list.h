// A doubly linked list whose nodes live inside the objects listed.
//
// The runtime keeps in such lists the coroutines that wait to join another, queue readers and
// semaphore waiters, whose nodes are awaiter objects in the waiting coroutine's frame, and the
// scheduler's record of unfinished coroutines, whose nodes are the coroutines themselves.
// Linking costs no allocation, and a node that leaves unlinks itself in constant time. Iteration is
// in insertion order. A node unlinks itself when destroyed, so a list never points at a dead node.
// Not thread-safe: every list belongs to the event-loop thread.
#pragma once

#include <cstddef>

namespace async::internal::coroutine {

class ListNode {
 public:
  ListNode() = default;
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;
  ~ListNode() { unlink(); }

  bool linked() const { return prev_ != nullptr; }

  // Removes the node from whatever list holds it; nothing when it is in none.
  void unlink() {
    if (!prev_) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    prev_ = next_ = nullptr;
  }

 private:
  template <class T>
  friend class IntrusiveList;
  ListNode* prev_ = nullptr;
  ListNode* next_ = nullptr;
};

// T derives from ListNode.
template <class T>
class IntrusiveList {
 public:
  IntrusiveList() { head_.prev_ = head_.next_ = &head_; }
  IntrusiveList(const IntrusiveList&) = delete;
  IntrusiveList& operator=(const IntrusiveList&) = delete;
  ~IntrusiveList() { clear(); }

  bool empty() const { return head_.next_ == &head_; }

  void push_back(T& item) {
    ListNode& node = item;
    node.unlink();
    node.prev_ = head_.prev_;
    node.next_ = &head_;
    head_.prev_->next_ = &node;
    head_.prev_ = &node;
  }

  T& front() { return static_cast<T&>(*head_.next_); }

  T* pop_front() {
    if (empty()) return nullptr;
    T& item = front();
    static_cast<ListNode&>(item).unlink();
    return &item;
  }

  // Unlinks every node.
  void clear() {
    while (!empty()) head_.next_->unlink();
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const ListNode* p = head_.next_; p != &head_; p = p->next_) ++n;
    return n;
  }

  // Calls f on each item in insertion order. f must not unlink any item but the one it is given.
  template <class F>
  void for_each(F f) {
    for (ListNode* p = head_.next_; p != &head_;) {
      ListNode* next = p->next_;
      f(static_cast<T&>(*p));
      p = next;
    }
  }

 private:
  ListNode head_;
};

}  // namespace async::internal::coroutine
