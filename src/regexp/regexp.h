// The regular-expression engine's public face: `compile` turns a pattern and a flags string
// into a reusable Regexp, `Regexp::execute` searches one UTF-16 text, and
// `MatchResult::matched` says whether anything was found.
//
// Safe on hostile patterns: counts, nesting, capture groups and program size are bounded
// (regexp/internal/parse/parse.h names the limits), and compile fails with a RegexpError
// beyond them. A search costs at most (text length + 1) x program length steps for patterns
// without back-references; with them, a search stops after a fixed amount of work
// (regexp/internal/vm/vm.h). Example:
//
//   const regexp::Regexp re = regexp::compile("fo+", "i");
//   const std::u16string line = core::utf16::from_utf8(text);
//   if (re.execute(line).matched()) ...
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "regexp/internal/ast/program.h"
#include "regexp/internal/parse/regexp_error.h"

namespace regexp {

// The search for the first of a few literals in UTF-16 or UTF-8 text, the one the machine runs
// for `Program::prefix` and `Program::required`; for callers that pass over whole texts that
// hold none of the required literals before they split them into lines.
template <class Unit>
using LiteralFinder = internal::ast::LiteralFinder<Unit>;

// The kinds of a malformed pattern are the parser's.
using internal::parse::Err;
using internal::parse::err_name;

// A compile failure: text "RegexpError(err=<kind>, source_fragment=<quoted fragment>)", where
// the fragment is the pattern from the failure point to its end; JSON the qualified name. It
// differs from the parser's error only in the name it carries.
class RegexpError : public internal::parse::RegexpError {
 public:
  using internal::parse::RegexpError::RegexpError;

  std::string qualified_name() const override {
    return "tarrowlang/regexp.RegexpError.RegexpError";
  }
};

// The outcome of one search. Borrows the searched text and the Regexp's name table.
struct MatchResult {
  std::u16string_view input;
  // 2 x group_count UTF-16 offsets into `input`, slots 2i and 2i+1 the start and end of
  // group i (group 0 the whole match), -1 for a group that took no part; empty: no match.
  std::vector<int64_t> captures;
  const std::map<std::string, int>* group_names;
  std::u16string_view before;  // all of `input` when nothing matched
  std::u16string_view after;   // empty, at the end of `input`, when nothing matched

  bool matched() const { return !captures.empty(); }
};

// A compiled pattern; immutable, so one value may be executed any number of times.
class Regexp {
 public:
  // Searches `input` anywhere (unanchored). Never fails.
  MatchResult execute(std::u16string_view input) const;

  int group_count() const { return group_count_; }
  bool has_backreference() const { return has_backreference_; }
  const internal::ast::Program& program() const { return program_; }
  const std::map<std::string, int>& group_names() const { return group_names_; }

 private:
  friend Regexp compile(std::string_view pattern, std::string_view flags);
  Regexp() = default;

  int group_count_ = 1;
  bool has_backreference_ = false;
  internal::ast::Program program_;
  std::map<std::string, int> group_names_;
};

// Parses and compiles the UTF-8 `pattern`. Each of "m" (multiline ^ and $), "s" (the dot
// matches a line feed) and "i" (ignore case) anywhere in `flags` sets its flag; every other
// character is ignored. Raises RegexpError.
Regexp compile(std::string_view pattern, std::string_view flags = "");

}  // namespace regexp
