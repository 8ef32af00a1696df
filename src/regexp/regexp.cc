/*
 * Compiles a pattern into a reusable Regexp and turns the machine's raw capture offsets into a
 * MatchResult: compile fills the Regexp from the parse result, and execute passes that stored
 * state to the machine for each text.
 */
#include "regexp/regexp.h"

#include "core/utf16.h"
#include "regexp/internal/parse/parse.h"
#include "regexp/internal/vm/vm.h"

namespace regexp {

Regexp compile(std::string_view pattern, std::string_view flags) {
  internal::parse::ParseFlags parse_flags;
  parse_flags.multiline = flags.find('m') != std::string_view::npos;
  parse_flags.dot_all = flags.find('s') != std::string_view::npos;
  parse_flags.ignore_case = flags.find('i') != std::string_view::npos;
  const std::u16string units = core::utf16::from_utf8(pattern);
  internal::parse::ParseResult parsed = [&] {
    try {
      return internal::parse::parse(units, parse_flags);
    } catch (const internal::parse::RegexpError& e) {
      // Rethrown as this namespace's RegexpError, so callers see the public qualified name.
      throw RegexpError(e.err(), e.source_fragment());
    }
  }();
  Regexp re;
  re.group_count_ = parsed.group_count;
  re.has_backreference_ = parsed.has_backreference;
  re.program_ = parsed.ast.compile();
  re.group_names_ = std::move(parsed.group_names);
  return re;
}

MatchResult Regexp::execute(std::u16string_view input) const {
  // The last two fields start at their no-match values; only a match overwrites them.
  MatchResult r{input, internal::vm::vm(program_, input, group_count_, has_backreference_),
                &group_names_, input, input.substr(input.size())};
  // Checked before the casts, where -1 would wrap to a huge offset. Captures {1, 2} in "abc" give
  // before "a" and after "c".
  if (r.captures.size() >= 2 && r.captures[0] >= 0 && r.captures[1] >= 0) {
    r.before = input.substr(0, static_cast<std::size_t>(r.captures[0]));
    r.after = input.substr(static_cast<std::size_t>(r.captures[1]));
  }
  return r;
}

}  // namespace regexp
