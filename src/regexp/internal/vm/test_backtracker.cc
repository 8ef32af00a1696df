/*
 * Runs a compiled program by plain recursion. `closure` gathers the states where a path has to
 * consume or accept, `from` tries them in order and calls itself behind whatever was consumed, and
 * `backtrack_within` repeats this from one start after another until a match is found. Captures
 * are passed by value, so a failed branch leaves nothing to undo; only the step count carries over
 * between starts. An empty vector means no match, nullopt that the steps ran out.
 */
#include "regexp/internal/vm/test_backtracker.h"

#include <functional>
#include <optional>

#include "core/utf16.h"
#include "regexp/internal/vm/vm.h"

namespace regexp::internal::vm {
namespace {

using ast::Op;

struct OutOfSteps {};

struct Search {
  const ast::Program& program;
  std::u16string_view in;
  int64_t steps_left;

  // The consuming (or accepting) states reachable from (pc, pos) without consuming, in
  // priority order.
  void closure(int32_t pc, int64_t pos, std::vector<int64_t> caps, std::vector<char>& seen,
               std::vector<std::pair<int32_t, std::vector<int64_t>>>& out) {
    // Both branches of a Split share `seen`, so the higher-priority path to an instruction claims
    // it with its own captures.
    if (seen[pc]) return;
    seen[pc] = 1;
    // With a limit of 1, the first visit passes and the second throws, unwinding the whole
    // recursion.
    if (--steps_left < 0) throw OutOfSteps();
    const ast::Instr& i = program.instrs[pc];
    switch (i.op) {
      case Op::Accept:
      case Op::Chars:
        out.emplace_back(pc, std::move(caps));
        return;
      case Op::Save:
        caps[i.x] = pos;
        closure(pc + 1, pos, std::move(caps), seen, out);
        return;
      case Op::Jump:
        closure(i.x, pos, std::move(caps), seen, out);
        return;
      case Op::Split:
        // This branch gets a copy because the second needs the captures as they stand here.
        closure(i.x, pos, caps, seen, out);
        closure(i.y, pos, std::move(caps), seen, out);
        return;
      case Op::Assert:
        if (assertion_holds(i.assertion, in, pos)) closure(pc + 1, pos, std::move(caps), seen, out);
        return;
      case Op::BackRef:
        if (caps[2 * i.x] == -1 || caps[2 * i.x] == caps[2 * i.x + 1]) {
          closure(pc + 1, pos, std::move(caps), seen, out);
        } else {
          out.emplace_back(pc, std::move(caps));
        }
        return;
    }
  }

  std::optional<std::vector<int64_t>> from(int32_t pc, int64_t pos, std::vector<int64_t> caps) {
    // Fresh marks per call let a loop enter its instructions again once text was consumed.
    std::vector<char> seen(program.instrs.size(), 0);
    std::vector<std::pair<int32_t, std::vector<int64_t>>> states;
    closure(pc, pos, std::move(caps), seen, states);
    for (auto& [spc, scaps] : states) {
      const ast::Instr& i = program.instrs[spc];
      if (i.op == Op::Accept) return scaps;
      if (i.op == Op::Chars) {
        const core::utf16::CodePointAt cp = core::utf16::code_point_at(in, pos);
        if (cp.value >= 0 && program.sets[i.x].contains(cp.value)) {
          if (auto r = from(spc + 1, pos + cp.width, scaps)) return r;
        }
        continue;
      }
      const int64_t s = scaps[2 * i.x], n = scaps[2 * i.x + 1] - s;
      // In "abab" with group 1 at 0 to 2 and `pos` 2, `n` is 2, the halves agree and the search
      // goes on at 4.
      if (pos + n <= static_cast<int64_t>(in.size()) && in.substr(s, n) == in.substr(pos, n)) {
        if (auto r = from(spc + 1, pos + n, scaps)) return r;
      }
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<std::vector<int64_t>> backtrack_within(const ast::Program& program,
                                                     std::u16string_view input, int group_count,
                                                     int64_t max_steps) {
  Search search{program, input, max_steps};
  try {
    for (int64_t start = 0; start <= static_cast<int64_t>(input.size());) {
      // Instruction 3 lies behind the program's own start loop, which this loop replaces.
      if (auto r = search.from(3, start, std::vector<int64_t>(2 * group_count, -1))) return *r;
      // Advancing by at least 1 ends the loop even where no code point begins.
      start += std::max(core::utf16::code_point_at(input, start).width, 1);
    }
  } catch (const OutOfSteps&) {
    return std::nullopt;
  }
  return std::vector<int64_t>();
}

std::vector<int64_t> backtrack(const ast::Program& program, std::u16string_view input,
                               int group_count) {
  return *backtrack_within(program, input, group_count, INT64_MAX);
}

}  // namespace regexp::internal::vm
