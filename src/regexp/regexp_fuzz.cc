// Fuzz target of the regular-expression engine: a pattern either compiles or raises
// RegexpError, and a compiled pattern searches a short text without fault. The search must
// give well-formed captures, the same answer twice (the machine reuses its buffers between
// runs), and, where a plain backtracker over the same program finishes within a small budget,
// that backtracker's answer: it takes no shortcuts, so it checks the machine's start-position
// filters, its thread merging and, with back-references, both of its runs.
//
// Input: one byte of options, the pattern, a NUL byte, the text.
//   bit 0, 1, 2  the flags m, s, i
//   bit 3        pattern as UTF-16 code units (byte pairs, little-endian, so lone surrogates
//                can occur) handed to the parser itself; else UTF-8 through `compile`
//   bit 4        text as UTF-16 code units; else UTF-8
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utf16.h"
#include "regexp/internal/parse/parse.h"
#include "regexp/internal/vm/test_backtracker.h"
#include "regexp/internal/vm/vm.h"
#include "regexp/regexp.h"

namespace {

using regexp::internal::ast::Program;
using Captures = std::vector<int64_t>;

// The text is short: a search costs text length times program length, and programs may hold
// up to the engine's 100,000 instructions.
constexpr std::size_t kMaxTextUnits = 32;
// The backtracker runs only on programs and budgets where it stays fast.
constexpr std::size_t kMaxCheckedProgram = 400;
constexpr int64_t kBacktrackSteps = 20'000;
// With back-references the machine gives up after its own work budget; it cannot come near
// that on a short text unless threads carry many slots, so only few are cross-checked.
constexpr int kMaxCheckedBackrefGroups = 4;

std::u16string units_of(std::string_view bytes) {
  std::u16string out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return out;
}

void check_captures(const Captures& c, int group_count, std::size_t length) {
  if (c.empty()) return;
  if (c.size() != static_cast<std::size_t>(2 * group_count)) std::abort();
  if (c[0] < 0 || c[1] < c[0]) std::abort();
  for (std::size_t i = 0; i < c.size(); i += 2) {
    if ((c[i] < 0) != (c[i + 1] < 0)) std::abort();
    if (c[i] < -1 || c[i + 1] > static_cast<int64_t>(length) || c[i + 1] < c[i]) std::abort();
  }
}

void search(const Program& program, int group_count, bool has_backreference,
            std::u16string_view text) {
  using regexp::internal::vm::vm;
  const Captures first = vm(program, text, group_count, has_backreference);
  check_captures(first, group_count, text.size());
  // Another search in between leaves other sizes in the machine's buffers.
  (void)vm(program, text.substr(text.size() / 2), group_count, has_backreference);
  if (vm(program, text, group_count, has_backreference) != first) std::abort();
  if (program.instrs.size() > kMaxCheckedProgram) return;
  if (has_backreference && group_count > kMaxCheckedBackrefGroups) return;
  const auto want =
      regexp::internal::vm::backtrack_within(program, text, group_count, kBacktrackSteps);
  if (want && *want != first) std::abort();
  // With back-references the machine backtracks first; the thread list alone, and the two with
  // the backtracking cut short, must give the same answer.
  if (want && has_backreference) {
    for (int64_t budget : {0, 7, 100}) {
      if (vm(program, text, group_count, true, budget) != first) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const unsigned options = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t nul = rest.find('\0');
  const std::string_view pattern = rest.substr(0, nul);
  const std::string_view text_bytes =
      nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);

  std::u16string text = (options & 16) ? units_of(text_bytes) : core::utf16::from_utf8(text_bytes);
  if (text.size() > kMaxTextUnits) text.resize(kMaxTextUnits);

  std::string flags;
  if (options & 1) flags += 'm';
  if (options & 2) flags += 's';
  if (options & 4) flags += 'i';

  if (options & 8) {
    namespace parse = regexp::internal::parse;
    parse::ParseFlags parse_flags{(options & 1) != 0, (options & 2) != 0, (options & 4) != 0};
    std::optional<parse::ParseResult> parsed;
    try {
      parsed = parse::parse(units_of(pattern), parse_flags);
    } catch (const parse::RegexpError& e) {
      (void)e.to_string();
      return 0;
    }
    const Program program = parsed->ast.compile();
    search(program, parsed->group_count, parsed->has_backreference, text);
    return 0;
  }

  try {
    const regexp::Regexp re = regexp::compile(pattern, flags);
    search(re.program(), re.group_count(), re.has_backreference(), text);
    const regexp::MatchResult m = re.execute(text);
    if (m.matched() != !m.captures.empty()) std::abort();
    if (m.matched() &&
        (m.before.size() != static_cast<std::size_t>(m.captures[0]) ||
         m.before.size() + (m.captures[1] - m.captures[0]) + m.after.size() != text.size())) {
      std::abort();
    }
    if (!m.matched() && (m.before.size() != text.size() || !m.after.empty())) std::abort();
  } catch (const regexp::RegexpError& e) {
    (void)e.to_string();
  }
  return 0;
}
