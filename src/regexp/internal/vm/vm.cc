// The matching machine. vm_test.cc covers `vm` with match tables and a cross-check against a
// backtracker on many small patterns, and `assertion_holds` with a table of its own.
#include "regexp/internal/vm/vm.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "core/utf16.h"
#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::vm {

bool assertion_holds(ast::AssertionKind kind, std::u16string_view in, int64_t pos) {
  using ast::AssertionKind;
  const int64_t len = static_cast<int64_t>(in.size());
  switch (kind) {
    case AssertionKind::BeginText:
      return pos == 0;
    case AssertionKind::EndText:
      return pos == len;
    case AssertionKind::BeginLine:
      return pos == 0 || in[pos - 1] == u'\n';
    case AssertionKind::EndLine:
      return pos == len || in[pos] == u'\n';
    case AssertionKind::WordBoundary:
      return unicode::is_word_char_at(in, pos - 1) != unicode::is_word_char_at(in, pos);
    case AssertionKind::NotWordBoundary:
      return unicode::is_word_char_at(in, pos - 1) == unicode::is_word_char_at(in, pos);
  }
  return false;
}

namespace {

using ast::Instr;
using ast::Op;
using ast::Program;

// The instruction right behind the start loop: Save(0), where every new start begins.
constexpr int32_t kStartPc = 3;

// A frame of the explicit stack that follows non-consuming instructions: either an
// instruction still to explore (slot < 0) or a capture slot to restore once the
// higher-priority branch that overwrote it is done.
struct Frame {
  int32_t pc;
  int32_t slot;
  int64_t value;
};

// Whether a match may begin at `pos` (a code-point boundary), judged by what every match
// begins with.
bool can_start_at(const Program& program, std::u16string_view in, int64_t pos) {
  if (program.anchored_start && pos != 0) return false;
  if (!program.folded_finder.empty()) {
    return program.folded_finder.starts_at(in, static_cast<std::size_t>(pos));
  }
  if (!program.prefix.empty()) return in.substr(pos).starts_with(program.prefix);
  if (pos < static_cast<int64_t>(in.size())) return program.may_start_with(in[pos]);
  return program.first_units.empty();
}

// Where the next start may begin at or behind position `from`, or -1.
int64_t next_start(const Program& program, std::u16string_view in, int64_t from) {
  const int64_t len = static_cast<int64_t>(in.size());
  if (from > len) return -1;
  if (program.anchored_start) return from == 0 && can_start_at(program, in, 0) ? 0 : -1;
  if (!program.folded_finder.empty()) {
    const std::size_t at = program.folded_finder.find(in, static_cast<std::size_t>(from));
    return at == std::u16string_view::npos ? -1 : static_cast<int64_t>(at);
  }
  if (!program.prefix.empty()) {
    const std::size_t at = program.prefix_finder.find(in, static_cast<std::size_t>(from));
    return at == std::u16string_view::npos ? -1 : static_cast<int64_t>(at);
  }
  if (program.first_units.empty()) return from;
  for (int64_t p = from; p < len; ++p) {
    if (program.may_start_with(in[p])) return p;
  }
  return -1;
}

// Whether the text holds `length` code points of `set` in a row.
bool holds_run(std::u16string_view in, const ast::CharSet& set, int64_t length) {
  if (set.ranges.empty() || set.ranges.back() < 0xD800) {
    // Every member is one code unit below the surrogates, and every other unit (a surrogate
    // among them) breaks a run, so runs are of units. A run that begins in [i, i + length)
    // holds the unit at i + length - 1: where that is no member none begins there, and the
    // search moves on by `length`; where it is, the members before it up to i and the units
    // behind it decide.
    const auto member = [&](char16_t u) {
      return u < 0xD800 && set.contains(u);
    };
    const std::size_t n = static_cast<std::size_t>(length);
    std::size_t i = 0;
    while (in.size() >= n && i <= in.size() - n) {
      const std::size_t probe = i + n - 1;
      if (!member(in[probe])) {
        i = probe + 1;
        continue;
      }
      std::size_t begin = probe;
      while (begin > i && member(in[begin - 1])) --begin;
      std::size_t end = probe + 1;  // the run from `begin` reaches at least here
      while (end < begin + n && end < in.size() && member(in[end])) ++end;
      if (end == begin + n) return true;
      i = end + 1;
    }
    return false;
  }
  int64_t run = 0;
  for (std::size_t i = 0; i < in.size();) {
    const char16_t u = in[i];
    int32_t c = u;
    int width = 1;
    if (u >= 0xD800 && u <= 0xDFFF) {
      const core::utf16::CodePointAt cp = core::utf16::code_point_at(in, i);
      c = cp.value;
      width = std::max(cp.width, 1);
    }
    run = c >= 0 && set.contains(c) ? run + 1 : 0;
    if (run >= length) return true;
    i += static_cast<std::size_t>(width);
  }
  return false;
}

// An open-addressing table over entries kept elsewhere in the order they came, each found by
// its hash (well mixed in its low bits): per slot an entry's index + 1, 0 where free. It finds
// and adds entries without allocating once grown, and is cleared in the time it took to fill.
class HashSlots {
 public:
  void clear() {
    for (uint32_t slot : used_) table_[slot] = 0;
    used_.clear();
  }

  // Whether an entry of hash `h` for which `same(index)` holds is there.
  template <class Same>
  bool find(uint64_t h, Same same) const {
    if (table_.empty()) return false;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t slot = h & mask; table_[slot] != 0; slot = (slot + 1) & mask) {
      if (same(table_[slot] - 1)) return true;
    }
    return false;
  }

  // As `find`; when there is no such entry, adds entry `index` (as many as are there already) of
  // hash `h` and gives false. `hash_of(i)` gives entry i's hash, to grow the table.
  template <class Same, class HashOf>
  bool find_or_add(uint64_t h, std::size_t index, Same same, HashOf hash_of) {
    if (table_.size() < 2 * (index + 1)) grow(index, hash_of);
    const std::size_t mask = table_.size() - 1;
    std::size_t slot = h & mask;
    for (; table_[slot] != 0; slot = (slot + 1) & mask) {
      if (same(table_[slot] - 1)) return true;
    }
    table_[slot] = static_cast<uint32_t>(index + 1);
    used_.push_back(static_cast<uint32_t>(slot));
    return false;
  }

  std::size_t capacity() const { return table_.capacity(); }

 private:
  template <class HashOf>
  void grow(std::size_t entries, HashOf hash_of) {
    std::size_t size = std::max<std::size_t>(64, table_.size());
    while (size < 2 * (entries + 1)) size *= 2;
    table_.assign(size, 0);
    used_.clear();
    const std::size_t mask = size - 1;
    for (std::size_t i = 0; i < entries; ++i) {
      std::size_t slot = hash_of(i) & mask;
      while (table_[slot] != 0) slot = (slot + 1) & mask;
      table_[slot] = static_cast<uint32_t>(i + 1);
      used_.push_back(static_cast<uint32_t>(slot));
    }
  }

  std::vector<uint32_t> table_;
  std::vector<uint32_t> used_;  // the slots taken since the last clear
};

// A thread list of the run with back-references: threads in priority order, each with its own
// captures, and a table over them that finds an identical thread (same instruction, position
// and captures). Cleared in the time it took to fill.
struct BackrefList {
  struct Thread {
    int32_t pc;
    int64_t pos;
    std::size_t caps;  // offset into `caps`
    uint64_t hash;
  };
  std::vector<Thread> threads;
  std::vector<int64_t> caps;
  HashSlots index;

  void clear() {
    threads.clear();
    caps.clear();
    index.clear();
  }

  // Appends unless an identical thread, whose future is the same, is already there.
  void append(int32_t pc, int64_t pos, const int64_t* c, int slots) {
    uint64_t h = (static_cast<uint64_t>(pc) * 0x9E3779B97F4A7C15ull) ^ static_cast<uint64_t>(pos);
    for (int s = 0; s < slots; ++s) h = (h ^ static_cast<uint64_t>(c[s])) * 0x100000001B3ull;
    h ^= h >> 29;
    const bool there = index.find_or_add(
        h, threads.size(),
        [&](std::size_t i) {
          const Thread& t = threads[i];
          return t.hash == h && t.pc == pc && t.pos == pos &&
                 std::equal(c, c + slots, caps.begin() + static_cast<std::ptrdiff_t>(t.caps));
        },
        [this](std::size_t i) { return threads[i].hash; });
    if (there) return;
    threads.push_back({pc, pos, caps.size(), h});
    caps.insert(caps.end(), c, c + slots);
  }
};

// States from which the backtracking search found no match: an instruction where a walk
// began, its position and the capture slots that back-references read, which together decide
// all that can follow. The search's counterpart of the thread list's merging of identical
// threads; cleared in the time it took to fill.
class FailedStates {
 public:
  void reset(std::size_t width) {
    index_.clear();
    keys_.clear();
    hashes_.clear();
    width_ = width;
  }

  static uint64_t hash(const int64_t* key, std::size_t width) {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = 0; i < width; ++i) {
      h = (h ^ static_cast<uint64_t>(key[i])) * 0x100000001B3ull;
    }
    return h ^ (h >> 29);
  }

  bool contains(const int64_t* key, uint64_t h) const {
    return index_.find(h, [&](std::size_t i) {
      return hashes_[i] == h &&
             std::equal(key, key + width_, keys_.begin() + static_cast<std::ptrdiff_t>(i * width_));
    });
  }

  // `key` (of hash `h`), which is not there yet.
  void insert(const int64_t* key, uint64_t h) {
    index_.find_or_add(
        h, hashes_.size(), [](std::size_t) { return false; },
        [this](std::size_t i) { return hashes_[i]; });
    hashes_.push_back(h);
    keys_.insert(keys_.end(), key, key + width_);
  }

  std::size_t capacity() const { return keys_.capacity() + index_.capacity(); }

 private:
  std::size_t width_ = 0;
  std::vector<int64_t> keys_;  // `width_` per state
  std::vector<uint64_t> hashes_;
  HashSlots index_;
};

// The buffers of a run, kept per thread so that searching many short lines does not
// allocate for each; a run sizes them to its program and leaves them for the next.
struct Scratch {
  std::vector<int64_t> visited;
  std::vector<int64_t> work;
  std::vector<int64_t> init;
  std::vector<Frame> stack;
  struct List {
    std::vector<int32_t> pcs;
    std::vector<int64_t> caps;  // `slots` per thread, grown on demand
    std::size_t n = 0;
  } lists[2];
  BackrefList backref_lists[2];
  // The backtracking run's choices and marks (BacktrackRun).
  std::vector<std::pair<int32_t, int64_t>> choices;
  std::vector<std::pair<int32_t, int64_t>> marks;
  FailedStates failed;
  std::vector<int64_t> key;
};

Scratch& scratch() {
  thread_local Scratch s;
  return s;
}

// Capture slots a thread's scratch may keep between runs (8 MiB). A huge program leaves
// buffers far beyond what ordinary patterns need; those are given back after its run.
constexpr std::size_t kMaxKeptScratchSlots = std::size_t{1} << 20;

void trim(Scratch& s) {
  for (Scratch::List& list : s.lists) {
    if (list.caps.capacity() > kMaxKeptScratchSlots) std::vector<int64_t>().swap(list.caps);
  }
  for (BackrefList& list : s.backref_lists) {
    list.clear();
    if (list.caps.capacity() > kMaxKeptScratchSlots) {
      list = BackrefList();
    }
  }
}

// The same for the backtracking run's buffers, after it.
void trim_backtracking(Scratch& s) {
  s.failed.reset(0);
  if (s.failed.capacity() > kMaxKeptScratchSlots) s.failed = FailedStates();
  for (auto* pairs : {&s.choices, &s.marks}) {
    if (pairs->capacity() > kMaxKeptScratchSlots / 2)
      std::vector<std::pair<int32_t, int64_t>>().swap(*pairs);
  }
}

// The walk over the instructions that consume nothing, shared by both runs. The run is its
// policy and provides:
//   - `visit_key(pos)`: the stamp of one walk from `pos`. `visited[pc]` holds the stamp of
//     the last walk that entered pc, and a walk enters no instruction twice with one stamp.
//   - `charge(units)`: the work accounting, one unit per instruction visit.
//   - `stop(list, pc, pos, caps)`: appends the thread that stops at pc.
//   - `kFollowsBackReferences`: whether BackRef can be met. A reference to a group that
//     took no part, or captured the empty text, is passed as an empty match; any other stops
//     the walk, and the main loop compares the text.
template <typename Run>
class ClosureWalk {
 protected:
  ClosureWalk(const Program& program, std::u16string_view in, int slots, Scratch& scratch)
      : program_(program),
        in_(in),
        slots_(slots),
        init_(filled(scratch.init, slots, -1)),
        visited_(filled(scratch.visited, program.instrs.size(), -1)),
        work_(filled(scratch.work, slots, -1)),
        stack_(room(scratch.stack, program.instrs.size() + 1)) {}

  // Follows the instructions that consume nothing from (pc0, pos) and appends the threads that
  // stop to `list`, highest priority first. Every instruction is entered at most once per walk
  // and pushes at most one frame, so the stack never holds more than the first frame and one
  // per instruction.
  template <typename List>
  void add(List& list, int32_t pc0, int64_t pos, const int64_t* caps) {
    Run& run = static_cast<Run&>(*this);
    const int64_t key = run.visit_key(pos);
    const Op op0 = program_.instrs[pc0].op;
    if (op0 == Op::Chars || op0 == Op::Accept) {
      // Straight-line code: no frames, no working copy.
      run.charge(1);
      if (enter(pc0, key)) run.stop(list, pc0, pos, caps);
      return;
    }
    std::copy(caps, caps + slots_, work_);
    stack_[depth_++] = {pc0, -1, 0};
    while (depth_ > 0) {
      const Frame f = stack_[--depth_];
      if (f.slot >= 0) {
        work_[f.slot] = f.value;
        continue;
      }
      for (int32_t pc = f.pc; pc != kStop;) {
        run.charge(1);
        if (!enter(pc, key)) break;
        pc = step(list, pc, pos);
      }
    }
  }

  const Program& program_;
  const std::u16string_view in_;
  const int slots_;
  const int64_t* const init_;  // all -1: the captures of a new start

 private:
  static constexpr int32_t kStop = -1;

  // The buffers are sized once per run and indexed directly: the walk is where a search spends
  // its time.
  static int64_t* filled(std::vector<int64_t>& buffer, std::size_t n, int64_t value) {
    buffer.assign(n, value);
    return buffer.data();
  }
  static Frame* room(std::vector<Frame>& buffer, std::size_t n) {
    if (buffer.size() < n) buffer.resize(n);
    return buffer.data();
  }

  bool enter(int32_t pc, int64_t key) {
    if (visited_[pc] == key) return false;
    visited_[pc] = key;
    return true;
  }

  // Carries out the instruction at pc on the working captures; returns the next instruction
  // of the path, or kStop where the path ends (as a thread in `list`, or dropped).
  template <typename List>
  int32_t step(List& list, int32_t pc, int64_t pos) {
    const Instr& instr = program_.instrs[pc];
    switch (instr.op) {
      case Op::Chars:
      case Op::Accept:
        static_cast<Run&>(*this).stop(list, pc, pos, work_);
        return kStop;
      case Op::Save:
        // A run that wants the extent only has fewer slots than the program writes.
        if (instr.x < slots_) {
          stack_[depth_++] = {-1, instr.x, work_[instr.x]};
          work_[instr.x] = pos;
        }
        return pc + 1;
      case Op::Jump:
        return instr.x;
      case Op::Split:
        stack_[depth_++] = {instr.y, -1, 0};
        return instr.x;
      case Op::Assert:
        return assertion_holds(instr.assertion, in_, pos) ? pc + 1 : kStop;
      case Op::BackRef:
        if constexpr (Run::kFollowsBackReferences) {
          const int64_t start = work_[2 * instr.x], end = work_[2 * instr.x + 1];
          if (start == -1 || start == end) return pc + 1;
          static_cast<Run&>(*this).stop(list, pc, pos, work_);
        }
        return kStop;
    }
    return kStop;
  }

  int64_t* const visited_;  // per instruction
  int64_t* const work_;     // the walk's captures
  Frame* const stack_;      // room for the first frame and one per instruction
  std::size_t depth_ = 0;
};

// The run without back-references. Each list holds at most one thread per instruction.
// `slots` may be 2 (the whole match only) when only the extent is wanted.
class MergingRun : private ClosureWalk<MergingRun> {
 public:
  static constexpr bool kFollowsBackReferences = false;  // none in a program run here

  MergingRun(const Program& program, std::u16string_view in, int slots, Scratch& scratch)
      : ClosureWalk(program, in, slots, scratch), lists_(scratch.lists) {
    const std::size_t n = program.instrs.size();
    for (int i = 0; i < 2; ++i) {
      if (lists_[i].pcs.size() < n) lists_[i].pcs.resize(n);
      lists_[i].n = 0;
    }
  }

  // From `first` on; anchored: from `first` only, else from every later start too.
  std::vector<int64_t> run(int64_t first, bool anchored) {
    const int64_t len = static_cast<int64_t>(in_.size());
    std::vector<int64_t> result;
    const int64_t anchor = anchored ? first : -1;
    int64_t p = first;
    List* clist = &lists_[0];
    List* nlist = &lists_[1];
    add(*clist, kStartPc, p, init_);
    for (;;) {
      if (clist->n == 0) {
        if (!result.empty() || anchor >= 0 || p >= len) break;
        // Nothing alive: go straight to the next position where a match can begin.
        p = next_start(program_, in_, p + std::max(core::utf16::code_point_at(in_, p).width, 1));
        if (p < 0) break;
        add(*clist, kStartPc, p, init_);
        continue;
      }
      const core::utf16::CodePointAt cp = core::utf16::code_point_at(in_, p);
      nlist->n = 0;
      for (std::size_t i = 0; i < clist->n; ++i) {
        const Instr& instr = program_.instrs[clist->pcs[i]];
        const int64_t* caps = &clist->caps[i * slots_];
        if (instr.op == Op::Accept) {
          result.assign(caps, caps + slots_);
          break;  // lower-priority threads, the next start among them, are dropped
        }
        if (cp.value >= 0 && program_.sets[instr.x].contains(cp.value)) {
          add(*nlist, clist->pcs[i] + 1, p + cp.width, caps);
        }
      }
      if (p >= len) break;
      // A lone surrogate is stepped over like a code point, so a match behind it is found.
      const int64_t next = p + std::max(cp.width, 1);
      if (result.empty() && anchor < 0 && can_start_at(program_, in_, next)) {
        add(*nlist, kStartPc, next, init_);
      }
      std::swap(clist, nlist);
      p = next;
    }
    return result;
  }

 private:
  friend class ClosureWalk<MergingRun>;
  using List = Scratch::List;

  // Every walk that fills one list starts at the same position, and positions only grow: the
  // position itself is the stamp, which merges the threads of one list and makes clearing
  // free.
  static int64_t visit_key(int64_t pos) { return pos; }
  static void charge(int64_t) {}

  void stop(List& list, int32_t pc, int64_t, const int64_t* caps) {
    if (list.caps.size() < (list.n + 1) * slots_) {
      list.caps.resize(std::max<std::size_t>(64, 2 * (list.n + 1)) * slots_);
    }
    list.pcs[list.n] = pc;
    int64_t* to = list.caps.data() + list.n * slots_;
    for (int s = 0; s < slots_; ++s) to[s] = caps[s];
    ++list.n;
  }

  List* lists_;
};

// The run with back-references: a thread is (pc, pos, captures), and two threads at the same
// instruction and position are both kept unless their captures are equal too, because
// captures decide what a back-reference consumes. Work (instruction visits plus capture
// slots copied) is counted against kMaxBackrefWork.
class BackrefRun : private ClosureWalk<BackrefRun> {
 public:
  static constexpr bool kFollowsBackReferences = true;

  BackrefRun(const Program& program, std::u16string_view in, int slots, Scratch& scratch)
      : ClosureWalk(program, in, slots, scratch), lists_(scratch.backref_lists) {
    lists_[0].clear();
    lists_[1].clear();
  }

  std::vector<int64_t> run() {
    const int64_t len = static_cast<int64_t>(in_.size());
    std::vector<int64_t> result;
    int64_t p = next_start(program_, in_, 0);
    if (p < 0) return result;
    List* clist = &lists_[0];
    List* nlist = &lists_[1];
    add(*clist, kStartPc, p, init_);
    while (spent_ <= kMaxBackrefWork) {
      if (clist->threads.empty()) {
        if (!result.empty() || p >= len) break;
        p = next_start(program_, in_, p + std::max(core::utf16::code_point_at(in_, p).width, 1));
        if (p < 0) break;
        add(*clist, kStartPc, p, init_);
        continue;
      }
      const core::utf16::CodePointAt cp = core::utf16::code_point_at(in_, p);
      nlist->clear();
      for (std::size_t i = 0; i < clist->threads.size(); ++i) {
        if (spent_ > kMaxBackrefWork) return result;
        const Thread t = clist->threads[i];
        const int64_t* caps = &clist->caps[t.caps];
        if (t.pos > p) {
          spent_ += slots_;
          nlist->append(t.pc, t.pos, caps, slots_);  // waits behind a back-reference
          continue;
        }
        if (t.pos < p) continue;  // landed inside a surrogate pair of malformed text
        const Instr& instr = program_.instrs[t.pc];
        if (instr.op == Op::Accept) {
          result.assign(caps, caps + slots_);
          break;
        }
        if (instr.op == Op::Chars) {
          if (cp.value >= 0 && program_.sets[instr.x].contains(cp.value)) {
            add(*nlist, t.pc + 1, p + cp.width, caps);
          }
          continue;
        }
        // BackRef: the captured text must follow, code unit for code unit.
        const int64_t start = caps[2 * instr.x], end = caps[2 * instr.x + 1];
        const int64_t n = end - start;
        spent_ += n;
        if (p + n <= len && in_.substr(start, n) == in_.substr(p, n)) {
          add(*nlist, t.pc + 1, p + n, caps);
        }
      }
      if (p >= len) break;
      const int64_t next = p + std::max(cp.width, 1);
      if (result.empty() && can_start_at(program_, in_, next)) {
        add(*nlist, kStartPc, next, init_);
      }
      std::swap(clist, nlist);
      p = next;
    }
    return result;
  }

 private:
  friend class ClosureWalk<BackrefRun>;

  using Thread = BackrefList::Thread;
  using List = BackrefList;

  // A fresh stamp for every walk, so threads that meet at one instruction and position with
  // other captures are all kept.
  int64_t visit_key(int64_t) { return ++generation_; }
  void charge(int64_t units) { spent_ += units; }

  void stop(List& list, int32_t pc, int64_t pos, const int64_t* caps) {
    spent_ += slots_;
    list.append(pc, pos, caps, slots_);
  }

  int64_t generation_ = -1;
  List* lists_;
  int64_t spent_ = 0;
};

// The first run for a program with back-references: a depth-first search over the paths in
// priority order, from each start in turn, so the first Accept it reaches is the match. It
// keeps one working copy of the captures and undoes each Save on the way back, where the
// thread list copies captures into every thread and, since they keep threads apart, cannot
// merge them.
//
// It finds what the thread list finds. A walk over the instructions that consume nothing from
// one position (the thread list's walk from one thread) enters each instruction at most once:
// the search marks each instruction that the walk could enter twice (Program::joins) with the
// walk's position. Positions grow along a path, so the walks under way have different ones;
// a mark stays while its walk goes on, through all of its branches, and is undone when the
// search backs out of the walk, which leaves the older walks' marks as they were. A branch
// whose lead (Program::second_lead) does not hold the code point at the position is passed
// over: every path through it would fail before consuming, entering only instructions from
// which every path fails there too. Paths that meet again are each followed, which can take
// exponential time: past kRememberFailuresAfter steps the search remembers the walks from
// which it found no match (FailedStates) and does not begin them again, and it gives up at its
// budget.
class BacktrackRun {
 public:
  BacktrackRun(const Program& program, std::u16string_view in, int slots, Scratch& scratch,
               int64_t budget, int64_t remember_after)
      : program_(program),
        in_(in),
        len_(static_cast<int64_t>(in.size())),
        slots_(slots),
        budget_(budget),
        remember_after_(remember_after),
        caps_(filled(scratch.work, slots, -1)),
        visited_(filled(scratch.visited, program.instrs.size(), -1)),
        choices_(scratch.choices),
        marks_(scratch.marks),
        failed_(scratch.failed),
        key_(filled(scratch.key, 2 + program.referenced_slots.size(), 0)),
        n_(static_cast<int32_t>(program.instrs.size())) {
    failed_.reset(2 + program.referenced_slots.size());
  }

  // The captures of the match, empty when there is none; none when the budget ran out first.
  std::optional<std::vector<int64_t>> run() {
    std::vector<int64_t> result;
    for (int64_t s = next_start(program_, in_, 0); s >= 0;
         s = next_start(program_, in_, s + std::max(core::utf16::code_point_at(in_, s).width, 1))) {
      switch (attempt(s, result)) {
        case Outcome::Matched:
          return result;
        case Outcome::OutOfWork:
          return std::nullopt;
        case Outcome::Failed:
          break;
      }
    }
    return result;
  }

 private:
  enum class Outcome { Matched, Failed, OutOfWork };

  static int64_t* filled(std::vector<int64_t>& buffer, std::size_t n, int64_t value) {
    buffer.assign(n, value);
    return buffer.data();
  }

  // The code point at `pos` and its width; a negative value where none begins.
  core::utf16::CodePointAt at(int64_t pos) const {
    if (pos < len_ && (in_[pos] < 0xD800 || in_[pos] > 0xDFFF)) return {in_[pos], 1};
    return core::utf16::code_point_at(in_, static_cast<std::size_t>(pos));
  }

  void push_choice(int32_t code, int64_t value) {
    if (depth_ == choices_.size()) choices_.resize(std::max<std::size_t>(64, 2 * depth_));
    choices_[depth_++] = {code, value};
  }

  // The search from `start` alone.
  Outcome attempt(int64_t start, std::vector<int64_t>& result) {
    const Instr* const instrs = program_.instrs.data();
    const uint8_t* const joins = program_.joins.data();
    int32_t pc = kStartPc;
    int64_t pos = start;
    for (;;) {
      if (++spent_ > budget_) return Outcome::OutOfWork;
      if (joins[pc] && !enter(pc, pos)) {
        if (!back(pc, pos)) return Outcome::Failed;
        continue;
      }
      const Instr& instr = instrs[pc];
      switch (instr.op) {
        case Op::Save:
          push_choice(-1 - instr.x, caps_[instr.x]);
          caps_[instr.x] = pos;
          ++pc;
          continue;
        case Op::Jump:
          pc = instr.x;
          continue;
        case Op::Split: {
          const int32_t lead = program_.second_lead[pc];
          if (lead < 0 || begins(lead, pos)) push_choice(instr.y, pos);
          pc = instr.x;
          continue;
        }
        case Op::Assert:
          if (assertion_holds(instr.assertion, in_, pos)) {
            ++pc;
            continue;
          }
          break;
        case Op::Chars: {
          const ast::CharSet& set = program_.sets[instr.x];
          core::utf16::CodePointAt cp = at(pos);
          if (cp.value < 0 || !set.contains(cp.value)) break;
          pos += cp.width;
          ++pc;
          if (!program_.class_loop[pc]) {
            if (begin_walk(pc, pos)) continue;
            break;
          }
          // A loop over the class whose way out cannot begin inside a run of it: behind each
          // code point of the run the way out fails at once and the loop goes round again, so
          // the run is taken whole and the way out tried behind it.
          for (cp = at(pos); cp.value >= 0 && set.contains(cp.value); cp = at(pos)) {
            pos += cp.width;
            ++spent_;
          }
          if (cp.value >= 0 && program_.sets[program_.second_lead[pc]].contains(cp.value) &&
              begin_walk(pc, pos)) {
            pc = instrs[pc].y;
            continue;
          }
          break;
        }
        case Op::BackRef: {
          const int64_t from = caps_[2 * instr.x], to = caps_[2 * instr.x + 1];
          if (from == -1 || from == to) {
            ++pc;
            continue;
          }
          const int64_t n = to - from;
          spent_ += n;
          if (n > 0 && pos + n <= len_ && in_.substr(from, n) == in_.substr(pos, n)) {
            pos += n;
            ++pc;
            if (begin_walk(pc, pos)) continue;
          }
          break;
        }
        case Op::Accept:
          result.assign(caps_, caps_ + slots_);
          return Outcome::Matched;
      }
      if (!back(pc, pos)) return Outcome::Failed;
    }
  }

  // Fills `key_` with the state of a walk beginning at (pc, pos); its hash.
  uint64_t state_key(int32_t pc, int64_t pos) {
    key_[0] = pc;
    key_[1] = pos;
    const std::vector<int32_t>& slots = program_.referenced_slots;
    for (std::size_t i = 0; i < slots.size(); ++i) key_[2 + i] = caps_[slots[i]];
    return FailedStates::hash(key_, 2 + slots.size());
  }

  // Whether a walk beginning at (pc, pos), behind a consuming instruction, may lead to a match;
  // if so it is noted, to be recorded should it fail. Searches that end soon, nearly all, meet
  // few states twice and are not slowed by this.
  bool begin_walk(int32_t pc, int64_t pos) {
    if (spent_ < remember_after_) return true;
    if (failed_.contains(key_, state_key(pc, pos))) return false;
    push_choice(n_ + pc, pos);
    return true;
  }

  bool begins(int32_t set, int64_t pos) const {
    const core::utf16::CodePointAt cp = at(pos);
    return cp.value >= 0 && program_.sets[set].contains(cp.value);
  }

  // Marks pc as entered by the walk at `pos`; false when that walk entered it already.
  bool enter(int32_t pc, int64_t pos) {
    if (visited_[pc] == pos) return false;
    if (nmarks_ == marks_.size()) marks_.resize(std::max<std::size_t>(64, 2 * nmarks_));
    marks_[nmarks_++] = {pc, visited_[pc]};
    visited_[pc] = pos;
    return true;
  }

  // Goes back to the latest choice left: undoes the saves made since, and the marks of the walks
  // it backs out of (those at later positions). False when no choice is left.
  bool back(int32_t& pc, int64_t& pos) {
    while (depth_ > 0) {
      const auto [code, value] = choices_[--depth_];
      if (code < 0) {
        caps_[-1 - code] = value;
        continue;
      }
      if (code >= n_) {
        // Every path from there failed; the captures are again those it began with.
        const uint64_t h = state_key(code - n_, value);
        failed_.insert(key_, h);
        continue;
      }
      while (nmarks_ > 0 && visited_[marks_[nmarks_ - 1].first] > value) {
        --nmarks_;
        visited_[marks_[nmarks_].first] = marks_[nmarks_].second;
      }
      pc = code;
      pos = value;
      return true;
    }
    while (nmarks_ > 0) {
      --nmarks_;
      visited_[marks_[nmarks_].first] = marks_[nmarks_].second;
    }
    return false;
  }

  const Program& program_;
  const std::u16string_view in_;
  const int64_t len_;
  const int slots_;
  const int64_t budget_;
  const int64_t remember_after_;
  int64_t* const caps_;     // the working captures
  int64_t* const visited_;  // per instruction, the position of the walk that last entered it
  // A choice is a branch still to try, (pc, position); a walk that began at pc, (n_ + pc,
  // position), to be recorded as failed when the search backs out of it; or a capture slot to
  // restore on the way back, (-1 - slot, value).
  std::vector<std::pair<int32_t, int64_t>>& choices_;
  std::size_t depth_ = 0;
  // The marks made, (pc, the mark it replaced), oldest first; their positions never fall.
  std::vector<std::pair<int32_t, int64_t>>& marks_;
  std::size_t nmarks_ = 0;
  FailedStates& failed_;
  int64_t* const key_;  // room for one state of `failed_`
  const int32_t n_;     // instructions
  int64_t spent_ = 0;
};

}  // namespace

std::optional<std::vector<int64_t>> backtracking_search(const Program& program,
                                                        std::u16string_view input, int group_count,
                                                        int64_t budget, int64_t remember_after) {
  // A program whose back-references were all repeated zero times has none to search for.
  if (program.joins.empty()) return std::nullopt;
  std::optional<std::vector<int64_t>> result =
      BacktrackRun(program, input, 2 * group_count, scratch(), budget, remember_after).run();
  trim_backtracking(scratch());
  return result;
}

namespace {

// The search with back-references: backtracking, then, past its budget, the thread list. Kept
// out of `search`, which most lines leave at its first filters.
[[gnu::noinline]] std::vector<int64_t> search_with_backreferences(const Program& program,
                                                                  std::u16string_view input,
                                                                  int group_count,
                                                                  int64_t backtrack_budget) {
  std::optional<std::vector<int64_t>> result =
      backtracking_search(program, input, group_count, backtrack_budget);
  if (!result) result = BackrefRun(program, input, 2 * group_count, scratch()).run();
  trim(scratch());
  return std::move(*result);
}

// The search in a program without branches: from each start there is one path, so the first
// start from which it runs through to Accept holds the match, and its saves are the captures.
std::vector<int64_t> straight_search(const Program& program, std::u16string_view in, int slots) {
  const Instr* const instrs = program.instrs.data();
  std::vector<int64_t> caps;
  for (int64_t s = next_start(program, in, 0); s >= 0;
       s = next_start(program, in, s + std::max(core::utf16::code_point_at(in, s).width, 1))) {
    if (caps.empty()) caps.resize(slots);
    std::fill(caps.begin(), caps.end(), -1);
    int64_t pos = s;
    for (int32_t pc = kStartPc;; ++pc) {
      const Instr& instr = instrs[pc];
      if (instr.op == Op::Accept) return caps;
      if (instr.op == Op::Save) {
        caps[instr.x] = pos;
        continue;
      }
      if (instr.op == Op::Assert) {
        if (assertion_holds(instr.assertion, in, pos)) continue;
        break;
      }
      const core::utf16::CodePointAt cp = core::utf16::code_point_at(in, pos);
      if (cp.value < 0 || !program.sets[instr.x].contains(cp.value)) break;
      pos += cp.width;
    }
  }
  return {};
}

// Both forms of `vm`; inlined into each, since most searches are over short lines and end at
// the first filter.
[[gnu::always_inline]] inline std::vector<int64_t> search(const Program& program,
                                                          std::u16string_view input,
                                                          int group_count, bool has_backreference,
                                                          int64_t backtrack_budget) {
  const int slots = 2 * group_count;
  // Most searched lines do not match, and most of those hold none of the required literals.
  if (!program.required_finder.empty() && !program.required_finder.found_in(input)) return {};
  if (program.run_class && !holds_run(input, *program.run_class, program.run_length)) return {};
  if (has_backreference) {
    return search_with_backreferences(program, input, group_count, backtrack_budget);
  }
  if (program.straight) return straight_search(program, input, slots);
  // Most searched lines do not match: find the extent with the whole-match slots only, then,
  // when there are groups, rerun from the winning start alone with every slot. The winner is
  // the same thread either way, since captures never steer the run.
  const int64_t first = next_start(program, input, 0);
  if (first < 0) return {};
  std::vector<int64_t> extent = MergingRun(program, input, 2, scratch()).run(first, false);
  if (extent.empty() || group_count == 1) {
    trim(scratch());
    return extent;
  }
  std::vector<int64_t> result = MergingRun(program, input, slots, scratch()).run(extent[0], true);
  trim(scratch());
  return result;
}

}  // namespace

std::vector<int64_t> vm(const Program& program, std::u16string_view input, int group_count,
                        bool has_backreference) {
  return search(program, input, group_count, has_backreference, kMaxBacktrackWork);
}

std::vector<int64_t> vm(const Program& program, std::u16string_view input, int group_count,
                        bool has_backreference, int64_t backtrack_budget) {
  return search(program, input, group_count, has_backreference, backtrack_budget);
}

}  // namespace regexp::internal::vm
