// The compiler: Ast::compile is the only entry point; compile_test.cc covers it with
// {pattern, program dump} tables.
#include <algorithm>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "regexp/internal/ast/ast.h"
#include "regexp/internal/ast/literals.h"
#include "regexp/internal/ast/program.h"
#include "regexp/internal/unicode/ranges.h"

namespace regexp::internal::ast {
namespace {

class Compiler {
 public:
  explicit Compiler(Program& program) : program_(program) {}

  // Appends the code of `node`. Recursion follows group nesting, which the parser bounds;
  // alternation chains, the one unbounded shape, are walked in a loop.
  void compile_aux(const Ast& node) {
    switch (node.kind()) {
      case Ast::Kind::Empty:
        return;
      case Ast::Kind::CharClass:
        emit(Op::Chars, set_for(node));
        return;
      case Ast::Kind::Assertion: {
        const int32_t pc = emit(Op::Assert);
        program_.instrs[pc].assertion = node.assertion_kind();
        return;
      }
      case Ast::Kind::Capture:
        emit(Op::Save, 2 * node.index());
        compile_aux(node.node());
        emit(Op::Save, 2 * node.index() + 1);
        return;
      case Ast::Kind::Star: {
        const int32_t l = emit(Op::Split);
        compile_aux(node.node());
        const int32_t back = emit(Op::Split);
        loop_split(l, l + 1, here(), node.greedy());
        loop_split(back, l + 1, here(), node.greedy());
        return;
      }
      case Ast::Kind::Plus: {
        const int32_t l = here();
        compile_aux(node.node());
        const int32_t back = emit(Op::Split);
        loop_split(back, l, here(), node.greedy());
        return;
      }
      case Ast::Kind::Optional: {
        const int32_t l = emit(Op::Split);
        compile_aux(node.node());
        loop_split(l, l + 1, here(), node.greedy());
        return;
      }
      case Ast::Kind::Repeat:
        compile_repeat(node);
        return;
      case Ast::Kind::Concat:
        for (const Ast& item : node.items()) compile_aux(item);
        return;
      case Ast::Kind::Alternate:
        compile_alternate(node);
        return;
      case Ast::Kind::BackReference:
        emit(Op::BackRef, node.index());
        return;
    }
  }

 private:
  int32_t here() const { return static_cast<int32_t>(program_.instrs.size()); }

  int32_t emit(Op op, int32_t x = -1, int32_t y = -1) {
    if (here() >= kMaxProgramSize) {
      // The parser refuses such patterns first; this guards the invariant.
      throw std::length_error("regexp program too large");
    }
    program_.instrs.push_back(Instr{op, AssertionKind::BeginText, x, y});
    return here() - 1;
  }

  // Sets `pc` to prefer `stay` (greedy) or `leave` (lazy).
  void loop_split(int32_t pc, int32_t stay, int32_t leave, bool greedy) {
    program_.instrs[pc].x = greedy ? stay : leave;
    program_.instrs[pc].y = greedy ? leave : stay;
  }

  void compile_repeat(const Ast& node) {
    for (int i = 0; i < node.min(); ++i) compile_aux(node.node());
    if (!node.max()) {
      const int32_t r = emit(Op::Split);
      compile_aux(node.node());
      emit(Op::Jump, r);
      loop_split(r, r + 1, here(), node.greedy());
      return;
    }
    std::vector<int32_t> skips;
    for (int i = node.min(); i < *node.max(); ++i) {
      skips.push_back(emit(Op::Split));
      compile_aux(node.node());
    }
    for (int32_t s : skips) loop_split(s, s + 1, here(), node.greedy());
  }

  // Alternate(Alternate(Alternate(x0, x1), x2), x3) becomes the splits of the three
  // alternations one after another, then x0, Jump, x1, Jump, x2, Jump, x3: exactly what the
  // nested form gives, without recursing down the left spine.
  void compile_alternate(const Ast& node) {
    std::vector<const Ast*> spine;  // outermost first
    const Ast* n = &node;
    while (n->kind() == Ast::Kind::Alternate) {
      spine.push_back(n);
      n = &n->left();
    }
    const std::size_t k = spine.size();
    const int32_t l = here();
    for (std::size_t i = 0; i < k; ++i) emit(Op::Split);
    compile_aux(*n);
    std::vector<int32_t> jumps(k);
    // Alternation i (counted from the innermost, spine[k - 1 - i]) has its split at
    // l + k - 1 - i, its left side ending in jumps[i] and its right side right after it.
    for (std::size_t i = 0; i < k; ++i) {
      jumps[i] = emit(Op::Jump);
      const int32_t split = l + static_cast<int32_t>(k - 1 - i);
      program_.instrs[split].x = split + 1;
      program_.instrs[split].y = jumps[i] + 1;
      compile_aux(spine[k - 1 - i]->right());
    }
    // The end of alternation i is the jump of alternation i + 1 (the end of the outermost
    // is the end of everything).
    for (std::size_t i = 0; i < k; ++i) {
      program_.instrs[jumps[i]].x = i + 1 < k ? jumps[i + 1] : here();
    }
  }

  int32_t set_for(const Ast& node) {
    // Copies of one node (counted repetition) share one set.
    const auto key = std::make_pair(node.ranges().get(), node.negated());
    auto it = sets_.find(key);
    if (it != sets_.end()) return it->second;
    unicode::Ranges ranges = node.negated() ? unicode::compute_char_class_complement(*node.ranges())
                                            : unicode::simplify_char_ranges(*node.ranges());
    program_.sets.emplace_back(std::move(ranges));
    const int32_t index = static_cast<int32_t>(program_.sets.size() - 1);
    sets_.emplace(key, index);
    return index;
  }

  Program& program_;
  std::map<std::pair<const unicode::Ranges*, bool>, int32_t> sets_;
};

// How a walk over the instructions that consume nothing goes on at one instruction.
enum class Step {
  Follow,  // on to its successors
  Stop,    // not past it on this path
  Abort,   // the whole walk ends: false
};

// Visits, depth first and each once, every instruction reachable from the Save(0) at index
// 3 through instructions that consume nothing (saves, assertions, jumps and splits, in
// priority order). `at(in)` says how to go on; false when it aborted the walk.
template <class F>
bool walk_empty_paths(const Program& program, F at) {
  std::vector<char> seen(program.instrs.size(), 0);
  std::vector<int32_t> stack = {3};
  while (!stack.empty()) {
    const int32_t pc = stack.back();
    stack.pop_back();
    if (seen[pc]) continue;
    seen[pc] = 1;
    const Instr& in = program.instrs[pc];
    const Step step = at(in);
    if (step == Step::Abort) return false;
    if (step == Step::Stop) continue;
    switch (in.op) {
      case Op::Save:
      case Op::Assert:
        stack.push_back(pc + 1);
        break;
      case Op::Jump:
        stack.push_back(in.x);
        break;
      case Op::Split:
        stack.push_back(in.y);
        stack.push_back(in.x);
        break;
      default:
        break;
    }
  }
  return true;
}

// The code units that can begin a match. Empty when a match can begin without consuming a
// code point.
std::vector<uint64_t> first_units(const Program& program) {
  std::vector<uint64_t> bits(65536 / 64, 0);
  auto set_units = [&](int32_t lo, int32_t hi) {
    for (int32_t u = lo; u <= hi;) {
      if ((u & 63) == 0 && u + 63 <= hi) {
        bits[u >> 6] = ~uint64_t{0};
        u += 64;
      } else {
        bits[u >> 6] |= uint64_t{1} << (u & 63);
        ++u;
      }
    }
  };
  const bool complete = walk_empty_paths(program, [&](const Instr& in) {
    if (in.op == Op::Accept || in.op == Op::BackRef) return Step::Abort;
    if (in.op != Op::Chars) return Step::Follow;
    const unicode::Ranges& r = program.sets[in.x].ranges;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2) {
      // Code units other than surrogates stand for themselves.
      const int32_t lo = r[i], hi = std::min(r[i + 1], 0xFFFF);
      if (lo <= std::min(hi, 0xD7FF)) set_units(lo, std::min(hi, 0xD7FF));
      if (std::max(lo, 0xE000) <= hi) set_units(std::max(lo, 0xE000), hi);
      // A supplementary code point begins with its high surrogate.
      const int32_t slo = std::max(r[i], 0x10000), shi = r[i + 1];
      if (slo <= shi) {
        set_units(0xD800 + ((slo - 0x10000) >> 10), 0xD800 + ((shi - 0x10000) >> 10));
      }
    }
    return Step::Stop;
  });
  if (!complete) return {};
  return bits;
}

// The literal every match begins with: the single code points of the Chars instructions
// that follow Save(0), skipping other saves and assertions, which consume nothing and never
// branch. So "\bconst\b" and "^#include" are looked for by their literal, and the machine
// tests the assertions only where it stands.
std::u16string literal_prefix(const Program& program) {
  std::u16string prefix;
  for (std::size_t pc = 4; pc < program.instrs.size(); ++pc) {
    const Instr& in = program.instrs[pc];
    if (in.op == Op::Save || in.op == Op::Assert) continue;
    if (in.op != Op::Chars) break;
    const unicode::Ranges& r = program.sets[in.x].ranges;
    if (r.size() != 2 || r[0] != r[1]) break;
    if (r[0] >= 0xD800 && r[0] <= 0xDFFF) break;
    append_code_point(prefix, r[0]);
  }
  return prefix;
}

// Code points a position of the folded prefix may allow at most: as many as the letters that
// fold together ("k", "K" and the Kelvin sign).
constexpr int32_t kMaxFoldedUnits = 3;

// What every match begins with, position by position: the code points of the Chars
// instructions that follow Save(0), as in literal_prefix, while each allows one to three code
// points below U+10000 (outside the surrogates); empty unless it says more than `prefix`.
std::vector<FoldedLiteralFinder::Position> folded_prefix(const Program& program,
                                                         const std::u16string& prefix) {
  std::vector<FoldedLiteralFinder::Position> positions;
  for (std::size_t pc = 4; pc < program.instrs.size(); ++pc) {
    const Instr& in = program.instrs[pc];
    if (in.op == Op::Save || in.op == Op::Assert) continue;
    if (in.op != Op::Chars) break;
    const unicode::Ranges& r = program.sets[in.x].ranges;
    FoldedLiteralFinder::Position units;
    bool small = true;
    for (std::size_t i = 0; i + 1 < r.size() && small; i += 2) {
      if (r[i + 1] - r[i] + 1 > kMaxFoldedUnits || r[i + 1] > 0xFFFF ||
          (r[i] <= 0xDFFF && r[i + 1] >= 0xD800)) {
        small = false;
        break;
      }
      for (int32_t c = r[i]; c <= r[i + 1]; ++c) units.push_back(static_cast<char16_t>(c));
      small = units.size() <= static_cast<std::size_t>(kMaxFoldedUnits);
    }
    if (!small || units.empty()) break;
    positions.push_back(std::move(units));
  }
  if (positions.size() <= prefix.size()) return {};
  return positions;
}

// Whether `required` says no more than `folded`: it is every text that some stretch of the
// folded prefix allows, so that a text holding a match of the prefix holds one of them.
bool implied_by(const std::vector<std::u16string>& required,
                const std::vector<FoldedLiteralFinder::Position>& folded) {
  if (required.empty() || folded.empty()) return false;
  const std::size_t n = required[0].size();
  for (const std::u16string& r : required) {
    if (r.size() != n) return false;
  }
  for (std::size_t at = 0; at + n <= folded.size(); ++at) {
    std::size_t variants = 1;
    for (std::size_t k = 0; k < n && variants <= required.size(); ++k) {
      variants *= folded[at + k].size();
    }
    if (variants != required.size()) continue;
    const bool all_allowed =
        std::all_of(required.begin(), required.end(), [&](const std::u16string& r) {
          for (std::size_t k = 0; k < n; ++k) {
            const FoldedLiteralFinder::Position& p = folded[at + k];
            if (std::find(p.begin(), p.end(), r[k]) == p.end()) return false;
          }
          return true;
        });
    // The members are distinct, as many as the stretch allows, and each allowed by it.
    if (all_allowed) return true;
  }
  return false;
}

// Whether every path from Save(0) meets Assert(BeginText) before it consumes or accepts.
bool anchored_start(const Program& program) {
  return walk_empty_paths(program, [](const Instr& in) {
    switch (in.op) {
      case Op::Accept:
      case Op::BackRef:
      case Op::Chars:
        return Step::Abort;
      case Op::Assert:
        return in.assertion == AssertionKind::BeginText ? Step::Stop : Step::Follow;
      default:
        return Step::Follow;
    }
  });
}

// At least this many code points of one class in a row make a run worth looking for before the
// machine is run; shorter runs are found in most texts.
constexpr int kMinRequiredRun = 3;

// The longest run of one class that every match of `node` holds: a counted repetition of a
// class, found through groups, "+", counted repetitions and the items of sequences. (null, 0)
// when there is none. Recursion follows nesting, which the parser bounds.
std::pair<const Ast*, int> required_run(const Ast& node) {
  switch (node.kind()) {
    case Ast::Kind::Capture:
    case Ast::Kind::Plus:
      return required_run(node.node());
    case Ast::Kind::Repeat: {
      const Ast* body = &node.node();
      while (body->kind() == Ast::Kind::Capture) body = &body->node();
      if (body->kind() == Ast::Kind::CharClass) return {body, node.min()};
      if (node.min() == 0) return {nullptr, 0};
      return required_run(*body);
    }
    case Ast::Kind::Concat: {
      std::pair<const Ast*, int> best{nullptr, 0};
      for (const Ast& item : node.items()) {
        const std::pair<const Ast*, int> run = required_run(item);
        if (run.second > best.second) best = run;
      }
      return best;
    }
    default:
      return {nullptr, 0};
  }
}

// The instructions that a walk over the instructions that consume nothing goes on to from
// `pc` (a back-reference may pass without consuming); none for Chars and Accept.
template <class F>
void for_each_empty_successor(const Instr& in, int32_t pc, F f) {
  switch (in.op) {
    case Op::Accept:
    case Op::Chars:
      return;
    case Op::Jump:
      f(in.x);
      return;
    case Op::Split:
      f(in.x);
      f(in.y);
      return;
    case Op::Save:
    case Op::Assert:
    case Op::BackRef:
      f(pc + 1);
      return;
  }
}

// Instructions one walk from a single beginning may reach before join_points gives up on
// telling the beginnings apart.
constexpr int kMaxJoinWalk = 64;

// Per instruction, whether one walk over the instructions that consume nothing may enter it
// twice. A walk begins at Save(0) or behind a consuming instruction (Chars, or a back-reference
// that consumed). Among the instructions it can reach, one that a single one of their edges
// leads to (and that is not where the walk began) is entered at most as often as the
// instruction before it, so only those that two edges lead to need remembering; every cycle has
// such an entry, so marking them also cuts empty loops. Where a walk reaches too far, every
// instruction that two edges of the program lead to, or that follows a back-reference, counts.
std::vector<uint8_t> join_points(const Program& program) {
  const int32_t n = static_cast<int32_t>(program.instrs.size());
  std::vector<uint8_t> joins(n, 0);
  std::vector<int32_t> walk_of(n, -1);
  std::vector<uint8_t> edges(n, 0);
  std::vector<int32_t> reached;
  std::vector<int32_t> stack;
  bool too_far = false;
  for (int32_t begin = 3; begin < n && !too_far; ++begin) {
    const Op before = program.instrs[begin - 1].op;
    if (begin != 3 && before != Op::Chars && before != Op::BackRef) continue;
    reached.clear();
    walk_of[begin] = begin;
    edges[begin] = 1;  // the way in
    stack.assign(1, begin);
    while (!stack.empty()) {
      const int32_t pc = stack.back();
      stack.pop_back();
      reached.push_back(pc);
      if (static_cast<int>(reached.size()) > kMaxJoinWalk) {
        too_far = true;
        break;
      }
      for_each_empty_successor(program.instrs[pc], pc, [&](int32_t next) {
        if (walk_of[next] != begin) {
          walk_of[next] = begin;
          edges[next] = 1;
          stack.push_back(next);
        } else if (edges[next] < 2) {
          ++edges[next];
        }
      });
    }
    for (int32_t pc : reached) joins[pc] = joins[pc] || edges[pc] > 1;
  }
  if (!too_far) return joins;
  std::fill(edges.begin(), edges.end(), 0);
  for (int32_t pc = 0; pc < n; ++pc) {
    for_each_empty_successor(program.instrs[pc], pc, [&](int32_t next) {
      if (edges[next] < 2) ++edges[next];
    });
  }
  for (int32_t pc = 0; pc < n; ++pc) {
    joins[pc] = edges[pc] > 1 || (pc > 0 && program.instrs[pc - 1].op == Op::BackRef);
  }
  return joins;
}

// Instructions one search for the lead of a branch follows at most; a longer way to the first
// consuming instruction just gets no lead.
constexpr int kMaxLeadWalk = 64;

// The code points with which every path from `pc` begins, or none when a path can accept or
// meet a back-reference first (assertions are passed as if they held). `seen` holds, per
// instruction, the last `walk` that entered it.
std::optional<unicode::Ranges> lead_of(const Program& program, int32_t pc,
                                       std::vector<int32_t>& seen, int32_t walk) {
  std::vector<int32_t> stack = {pc};
  unicode::Ranges lead;
  int entered = 0;
  while (!stack.empty()) {
    const int32_t at = stack.back();
    stack.pop_back();
    if (seen[at] == walk) continue;
    if (++entered > kMaxLeadWalk) return std::nullopt;
    seen[at] = walk;
    const Instr& in = program.instrs[at];
    if (in.op == Op::Accept || in.op == Op::BackRef) return std::nullopt;
    if (in.op == Op::Chars) {
      const unicode::Ranges& r = program.sets[in.x].ranges;
      lead.insert(lead.end(), r.begin(), r.end());
      continue;
    }
    // The order of the walk does not matter: the lead is the union of all it meets.
    for_each_empty_successor(in, at, [&](int32_t next) { stack.push_back(next); });
  }
  return unicode::simplify_char_ranges(lead);
}

// Whether the normalised range lists share a code point.
bool overlap(const unicode::Ranges& a, const unicode::Ranges& b) {
  std::size_t i = 0, j = 0;
  while (i + 1 < a.size() && j + 1 < b.size()) {
    if (a[i + 1] < b[j]) {
      i += 2;
    } else if (b[j + 1] < a[i]) {
      j += 2;
    } else {
      return true;
    }
  }
  return false;
}

// Per instruction, whether it is the Split that closes a greedy loop over one class,
// "L: Chars(class), Split(L, exit)", where no path from the exit can begin with a code point of
// the class (by `leads`).
std::vector<uint8_t> class_loops(const Program& program, const std::vector<int32_t>& leads) {
  std::vector<uint8_t> loops(program.instrs.size(), 0);
  for (std::size_t pc = 1; pc < program.instrs.size(); ++pc) {
    const Instr& in = program.instrs[pc];
    const Instr& body = program.instrs[pc - 1];
    if (in.op != Op::Split || in.x != static_cast<int32_t>(pc - 1) || body.op != Op::Chars ||
        leads[pc] < 0) {
      continue;
    }
    loops[pc] = !overlap(program.sets[body.x].ranges, program.sets[leads[pc]].ranges);
  }
  return loops;
}

// The leads of the second branches of every Split, as sets of the program (equal leads share
// one).
std::vector<int32_t> second_leads(Program& program) {
  std::vector<int32_t> leads(program.instrs.size(), -1);
  std::map<unicode::Ranges, int32_t> known;
  std::vector<int32_t> seen(program.instrs.size(), -1);
  for (std::size_t pc = 0; pc < program.instrs.size(); ++pc) {
    if (program.instrs[pc].op != Op::Split) continue;
    std::optional<unicode::Ranges> lead =
        lead_of(program, program.instrs[pc].y, seen, static_cast<int32_t>(pc));
    if (!lead) continue;
    auto [it, fresh] = known.try_emplace(*lead, static_cast<int32_t>(program.sets.size()));
    if (fresh) program.sets.emplace_back(std::move(*lead));
    leads[pc] = it->second;
  }
  return leads;
}

}  // namespace

Program Ast::compile() const {
  Program program;
  program.instrs.reserve(
      static_cast<std::size_t>(std::min(size_ + kProgramFrameSize, kMaxProgramSize)));
  program.sets.emplace_back(unicode::Ranges{0, unicode::kMaxCodePoint});
  program.instrs.push_back({Op::Split, AssertionKind::BeginText, 3, 1});
  program.instrs.push_back({Op::Chars, AssertionKind::BeginText, 0, -1});
  program.instrs.push_back({Op::Jump, AssertionKind::BeginText, 0, -1});
  program.instrs.push_back({Op::Save, AssertionKind::BeginText, 0, -1});
  Compiler compiler(program);
  compiler.compile_aux(*this);
  program.instrs.push_back({Op::Save, AssertionKind::BeginText, 1, -1});
  program.instrs.push_back({Op::Accept, AssertionKind::BeginText, -1, -1});
  program.first_units = first_units(program);
  program.prefix = literal_prefix(program);
  program.required = required_literals(*this, program.prefix);
  if (!program.prefix.empty()) program.prefix_finder = LiteralFinder<char16_t>({program.prefix});
  program.folded_prefix = folded_prefix(program, program.prefix);
  if (!program.folded_prefix.empty()) {
    program.folded_finder = FoldedLiteralFinder(program.folded_prefix);
  }
  if (!program.required.empty() && !implied_by(program.required, program.folded_prefix)) {
    program.required_finder = LiteralFinder<char16_t>(program.required);
  }
  program.anchored_start = anchored_start(program);
  program.straight =
      std::all_of(program.instrs.begin() + 3, program.instrs.end(), [](const Instr& in) {
        return in.op == Op::Save || in.op == Op::Assert || in.op == Op::Chars ||
               in.op == Op::Accept;
      });
  const bool has_backreference = std::any_of(program.instrs.begin(), program.instrs.end(),
                                             [](const Instr& in) { return in.op == Op::BackRef; });
  if (has_backreference) {
    program.joins = join_points(program);
    program.second_lead = second_leads(program);
    program.class_loop = class_loops(program, program.second_lead);
    for (const Instr& in : program.instrs) {
      if (in.op != Op::BackRef) continue;
      program.referenced_slots.push_back(2 * in.x);
      program.referenced_slots.push_back(2 * in.x + 1);
    }
    std::sort(program.referenced_slots.begin(), program.referenced_slots.end());
    program.referenced_slots.erase(
        std::unique(program.referenced_slots.begin(), program.referenced_slots.end()),
        program.referenced_slots.end());
  }
  if (program.prefix.empty() && program.required.empty()) {
    const auto [run, length] = required_run(*this);
    if (run != nullptr && length >= kMinRequiredRun) {
      program.run_class.emplace(run->negated()
                                    ? unicode::compute_char_class_complement(*run->ranges())
                                    : unicode::simplify_char_ranges(*run->ranges()));
      program.run_length = length;
    }
  }
  return program;
}

}  // namespace regexp::internal::ast
