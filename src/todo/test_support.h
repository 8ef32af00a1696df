// What the todo tests share: a clock whose every reading is a new second, random sources that
// hand out fixed values or fail, and a store over a fresh directory.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include "clock/clock.h"
#include "core/error.h"
#include "internal/uuid/uuid.h"
#include "todo/todo.h"

namespace tavik::todo::test {

// 2024-05-01T10:00:00 at the first reading, one second later at each further one.
class TickingClock : public clock::Clock {
 public:
  static constexpr std::int64_t kStart = 1714557600000;

  std::int64_t now() const override { return kStart + 1000 * readings_++; }
  std::string now_str() const override { return clock::time_text(now()); }
  int readings() const { return readings_; }
  // The text of reading n (from 0).
  static std::string at(int n) { return clock::time_text(kStart + 1000 * n); }

 private:
  mutable int readings_ = 0;
};

// Hands out the given values in order, then counts on from 1.
class FixedSource : public internal::uuid::Source {
 public:
  explicit FixedSource(std::deque<std::uint64_t> values = {}) : values_(std::move(values)) {}
  std::uint64_t uint64() override {
    ++draws_;
    if (values_.empty()) return static_cast<std::uint64_t>(draws_) << 32;
    const std::uint64_t v = values_.front();
    values_.pop_front();
    return v;
  }
  int draws() const { return draws_; }

 private:
  std::deque<std::uint64_t> values_;
  int draws_ = 0;
};

class FailingSource : public internal::uuid::Source {
 public:
  std::uint64_t uint64() override { throw core::Failure("no entropy"); }
};

struct Store {
  std::shared_ptr<TickingClock> clock = std::make_shared<TickingClock>();
  std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
  std::shared_ptr<Todo> todo;

  explicit Store(std::string base_dir) : todo(Todo::new_(source, std::move(base_dir), clock)) {}
};

}  // namespace tavik::todo::test
