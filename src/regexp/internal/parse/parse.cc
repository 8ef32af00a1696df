// The parser: `parse` is the only entry point; parse_test.cc covers it with tables of
// {pattern, tree dump} and {pattern, error kind, fragment}.
#include "regexp/internal/parse/parse.h"

#include <set>
#include <utility>
#include <vector>

#include "core/utf16.h"
#include "regexp/internal/ast/program.h"
#include "regexp/internal/unicode/ranges.h"
#include "regexp/internal/unicode/tables.h"

namespace regexp::internal::parse {
namespace {

using ast::AssertionKind;
using ast::Ast;
using unicode::Ranges;
using unicode::SharedRanges;

// Negative, so it differs from every code point and lone surrogate; class_escape also returns it
// to say that it has appended a whole class.
constexpr int32_t kEnd = -1;

// The program-size budget left for the body once the fixed frame is counted.
constexpr int64_t kMaxBodySize = ast::kMaxProgramSize - ast::kProgramFrameSize;

bool is_digit(int32_t c) {
  return c >= '0' && c <= '9';
}

// Gives -1 for anything else, kEnd included, so a test for a negative result also catches a
// pattern that ends inside an escape.
int hex_value(int32_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_name_start(int32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

// A recursive-descent parser: parse_expression splits at "|", parse_sequence gathers terms,
// parse_term applies a quantifier, and parse_factor reads one atom, coming back to
// parse_expression for a group. They share pos_, which moves forward except where parse_char_class
// gives back a "-", and flags_, which is settled into the nodes as they are built. A failure
// throws without restoring depth_, flags_ or open_groups_, so an instance serves for a single run.
class Parser {
 public:
  Parser(std::u16string_view pattern, ParseFlags flags) : pattern_(pattern), flags_(flags) {}

  ParseResult run() {
    Ast tree = parse_expression();
    // parse_expression stops only at the end or at a ")", so one found here has no open group:
    // "a)b" fails with the fragment ")b".
    if (peek() == ')') fail(Err::UnexpectedParenthesis, pos_);
    return ParseResult{next_group_, has_backreference_, std::move(tree), std::move(group_names_)};
  }

 private:
  // The code point at the front of `rest`, or kEnd. A lone surrogate stands for itself.
  int32_t peek() const { return peek_at(pos_); }
  int32_t peek_at(std::size_t at) const {
    if (at >= pattern_.size()) return kEnd;
    const core::utf16::CodePointAt cp = core::utf16::code_point_at(pattern_, at);
    return cp.value >= 0 ? cp.value : pattern_[at];
  }
  std::size_t width_at(std::size_t at) const {
    const core::utf16::CodePointAt cp = core::utf16::code_point_at(pattern_, at);
    return cp.width == 0 ? 0 : static_cast<std::size_t>(cp.width);
  }
  int32_t take() {
    const int32_t c = peek();
    pos_ += width_at(pos_);
    return c;
  }

  [[noreturn]] void fail(Err err, std::size_t at) const {
    // `substr` throws std::out_of_range for a start past the end, hence the cap; a fault at the
    // very end gives an empty fragment.
    throw RegexpError(err, core::utf16::to_utf8(pattern_.substr(std::min(at, pattern_.size()))));
  }

  // Run on each quantified or alternated node as it is built, so that nested counts cannot
  // multiply unseen: "(?:a{1000}){1000}" is stopped at its outer quantifier, before a further one
  // could multiply it again.
  void check_size(const Ast& node, std::size_t at) const {
    if (node.program_size() > kMaxBodySize) fail(Err::InvalidRepeatSize, at);
  }

  Ast parse_expression() {
    Ast left = parse_sequence();
    while (peek() == '|') {
      take();
      const std::size_t at = pos_;
      Ast right = parse_sequence();
      // Grows to the left: "a|b|c" becomes alternate(alternate(a, b), c), which keeps the branches
      // in pattern order.
      left = Ast::alternate(std::move(left), std::move(right));
      check_size(left, at);
    }
    return left;
  }

  Ast parse_sequence() {
    std::vector<Ast> terms;
    int64_t size = 0;
    for (int32_t c = peek(); c != kEnd && c != ')' && c != '|'; c = peek()) {
      const std::size_t at = pos_;
      terms.push_back(parse_term());
      // Terms that fit singly may not fit together: sizes 60,000 and 40,000 each pass, but their
      // sum exceeds the 99,994 left for the body, and the error then starts at the second term.
      size += terms.back().program_size();
      if (size > kMaxBodySize) fail(Err::InvalidRepeatSize, at);
    }
    // Having no terms is valid and comes from "", "()" or an empty side of "|".
    if (terms.empty()) return Ast::empty();
    if (terms.size() == 1) return std::move(terms[0]);
    return Ast::concat(std::move(terms));
  }

  // Takes at most one quantifier per atom, with a "?" after it for the lazy form. In "a**" the
  // second "*" therefore starts a new term and fails in parse_factor.
  Ast parse_term() {
    Ast atom = parse_factor();
    const std::size_t at = pos_;
    const int32_t c = peek();
    if (c != '*' && c != '+' && c != '?' && c != '{') return atom;
    take();
    int min = 0;
    std::optional<int> max;
    if (c == '{') parse_repeat(at, min, max);
    bool greedy = true;
    if (peek() == '?') {
      take();
      greedy = false;
    }
    Ast node = c == '*'   ? Ast::star(greedy, std::move(atom))
               : c == '+' ? Ast::plus(greedy, std::move(atom))
               : c == '?' ? Ast::optional(greedy, std::move(atom))
                          : Ast::repeat(greedy, min, max, std::move(atom));
    check_size(node, at);
    return node;
  }

  // After the "{" at `brace`.
  void parse_repeat(std::size_t brace, int& min, std::optional<int>& max) {
    // "{2}" sets both bounds to 2, "{2,5}" sets 2 and 5, and "{2,}" leaves `max` empty for no
    // upper bound. "{,5}" fails, since parse_number needs at least one digit.
    min = parse_number(brace);
    const int32_t c = peek();
    if (c == '}') {
      take();
      max = min;
    } else if (c == ',') {
      take();
      if (peek() == '}') {
        take();
        return;
      }
      max = parse_number(brace);
      if (peek() != '}') fail(Err::InvalidRepeatOp, pos_);
      take();
      if (*max < min) fail(Err::InvalidRepeatSize, pos_);
    } else {
      fail(Err::InvalidRepeatOp, pos_);
    }
  }

  // Counts stop growing past kMaxRepeat, so the 32-bit value cannot overflow.
  int parse_number(std::size_t brace) {
    if (!is_digit(peek())) fail(Err::MissingRepeatArgument, pos_);
    int64_t value = 0;
    while (is_digit(peek())) {
      value = value * 10 + (take() - '0');
      if (value > kMaxRepeat) fail(Err::InvalidRepeatSize, brace);
    }
    return static_cast<int>(value);
  }

  Ast literal(int32_t c, bool fold) {
    if (fold && flags_.ignore_case) {
      return Ast::char_class(false, std::make_shared<const Ranges>(
                                        unicode::case_insensitive_char_class(Ranges{c, c})));
    }
    return Ast::char_class(false, std::make_shared<const Ranges>(Ranges{c, c}));
  }

  // parse_sequence has already ruled out the end, ")" and "|", so the default branch has a code
  // point to take. Flags are resolved here into ranges or an assertion kind, which is why a
  // scoped-flag group need only change flags_ while its body is parsed.
  Ast parse_factor() {
    const int32_t c = peek();
    switch (c) {
      case '*':
      case '+':
      case '?':
      case ']':
      case '{':
        // Reached by a quantifier with nothing to repeat, as in "*a" or "a|*", and by a bare "]"
        // or "{", which need a backslash. "}" is not listed and so is a plain literal.
        fail(Err::InvalidEscape, pos_);
      case '.':
        take();
        return Ast::char_class(
            false, flags_.dot_all ? unicode::ranges_any() : unicode::ranges_any_not_new_line());
      case '^':
        take();
        return Ast::assertion(flags_.multiline ? AssertionKind::BeginLine
                                               : AssertionKind::BeginText);
      case '$':
        take();
        return Ast::assertion(flags_.multiline ? AssertionKind::EndLine : AssertionKind::EndText);
      case '(':
        return parse_group();
      case '[':
        take();
        return parse_char_class();
      case '\\':
        return parse_escape();
      default:
        take();
        return literal(c, true);
    }
  }

  Ast parse_group() {
    const std::size_t open = pos_;
    // depth_ counts the groups open around this one, so 1000 levels pass and the next "(" fails
    // before the parser recurses further.
    if (depth_ >= kMaxNestingDepth) fail(Err::UnexpectedParenthesis, open);
    take();
    ++depth_;
    Ast result = Ast::empty();
    if (peek() == '?' && peek_at(pos_ + 1) == '<') {
      take();
      take();
      const int index = new_group(open);
      const std::string name = parse_group_name();
      if (peek() != '>') fail(Err::InvalidNamedCapture, pos_);
      take();
      Ast body = parse_body(index);
      // The name is checked and stored after the body, so in "(?<a>(?<a>x))" the inner group takes
      // the name and the outer one fails, with the fragment from its own "(".
      if (group_names_.count(name)) fail(Err::InvalidNamedCapture, open);
      group_names_.emplace(name, index);
      result = Ast::capture(index, std::move(body));
    } else if (peek() == '?') {
      take();
      const ParseFlags inner = parse_flags();
      // The inner flags cover every alternative of the body and end at its ")": in "(?i:a|b)c" the
      // "c" is read under the saved flags again.
      const ParseFlags saved = flags_;
      flags_ = inner;
      result = parse_expression();
      if (peek() != ')') fail(Err::MissingParenthesis, pos_);
      take();
      flags_ = saved;
    } else {
      // The index is taken before the body is parsed, so groups are numbered by their opening
      // parentheses: in "((a)b)" the outer group is 1 and the inner one 2.
      const int index = new_group(open);
      result = Ast::capture(index, parse_body(index));
    }
    --depth_;
    return result;
  }

  int new_group(std::size_t open) {
    // next_group_ is the index about to be given out, so index 100 is still granted and the
    // request after it fails.
    if (next_group_ > kMaxCaptureGroups) fail(Err::UnexpectedParenthesis, open);
    return next_group_++;
  }

  // The body of capture group `index` and its ")".
  Ast parse_body(int index) {
    // Stays in the set while the body is parsed, nested groups included, so that a numbered
    // reference can tell an open group from a finished one.
    open_groups_.insert(index);
    Ast body = parse_expression();
    open_groups_.erase(index);
    if (peek() != ')') fail(Err::MissingParenthesis, pos_);
    take();
    return body;
  }

  Ast parse_escape() {
    const std::size_t backslash = pos_;
    take();
    if (peek() == kEnd) fail(Err::TrailingBackslash, backslash);
    const int32_t c = take();
    switch (c) {
      case 'd':
        return Ast::char_class(false, unicode::ranges_is_digit());
      case 'D':
        return Ast::char_class(false, unicode::ranges_is_not_digit());
      case 'w':
        return Ast::char_class(false, unicode::ranges_is_word());
      case 'W':
        return Ast::char_class(false, unicode::ranges_is_not_word());
      case 's':
        return Ast::char_class(false, unicode::ranges_is_white_space_or_line_terminator());
      case 'S':
        return Ast::char_class(false, unicode::ranges_is_not_white_space_or_line_terminator());
      // This meaning holds outside brackets only; single_class_escape reads "\b" as U+0008.
      case 'b':
        return Ast::assertion(AssertionKind::WordBoundary);
      case 'B':
        return Ast::assertion(AssertionKind::NotWordBoundary);
      case 'f':
        return literal(0xC, false);
      case 'n':
        return literal(0xA, false);
      case 'r':
        return literal(0xD, false);
      case 't':
        return literal(0x9, false);
      case 'v':
        return literal(0xB, false);
      case '0':
        // Refuses "\01" rather than reading it as U+0000 followed by "1".
        if (is_digit(peek())) fail(Err::InvalidEscape, backslash);
        return literal(0, false);
      case 'u':
        return literal(parse_unicode_escape(), false);
      case 'p':
      case 'P':
        return Ast::char_class(c == 'P', parse_unicode_property());
      case 'k':
        return parse_named_back_reference(backslash);
      case 'c':
        fail(Err::InvalidEscape, pos_);
      default:
        if (c >= '1' && c <= '9') return parse_numbered_back_reference(c, backslash);
        return literal(c, true);
    }
  }

  Ast parse_numbered_back_reference(int32_t first, std::size_t backslash) {
    int64_t n = first - '0';
    while (is_digit(peek())) {
      n = n * 10 + (take() - '0');
      // Capping at 101 keeps `n` small however many digits follow: "\1234" goes 1, 12, 123 to 101,
      // then 1014 to 101. As next_group_ never passes 101, the capped value always fails the test
      // below.
      if (n > kMaxCaptureGroups) n = kMaxCaptureGroups + 1;  // no such group either way
    }
    has_backreference_ = true;
    // Only a group already closed can be referred to: "(a)\1" is accepted, while "(a\1)" and
    // "\1(a)" fail.
    if (open_groups_.count(static_cast<int>(n)) || n >= next_group_) {
      fail(Err::InvalidEscape, backslash);
    }
    return Ast::back_reference(static_cast<int>(n));
  }

  Ast parse_named_back_reference(std::size_t backslash) {
    if (peek() != '<') fail(Err::InvalidEscape, pos_);
    take();
    const std::string name = parse_group_name();
    if (peek() != '>') fail(Err::InvalidEscape, pos_);
    take();
    has_backreference_ = true;
    // A group enters the map only once its body is parsed, so a name used before or inside its own
    // group is not found.
    auto it = group_names_.find(name);
    if (it == group_names_.end() || open_groups_.count(it->second) || it->second >= next_group_) {
      fail(Err::InvalidEscape, backslash);
    }
    return Ast::back_reference(it->second);
  }

  // After "\u"; returns a Unicode scalar value.
  int32_t parse_unicode_escape() {
    if (peek() == '{') {
      take();
      const std::size_t first = pos_;
      int32_t value = 0;
      int digits = 0;
      for (;;) {
        const int32_t c = peek();
        if (c == '}') {
          if (digits == 0) fail(Err::InvalidEscape, first);
          take();
          break;
        }
        if (c == kEnd) fail(Err::InvalidEscape, first);
        const int h = hex_value(c);
        if (h < 0) fail(Err::InvalidEscape, pos_);
        if (++digits > 6) fail(Err::InvalidEscape, first);
        value = value * 16 + h;
        take();
      }
      if ((value >= 0xD800 && value <= 0xDFFF) || value > unicode::kMaxCodePoint) {
        fail(Err::InvalidEscape, first);
      }
      return value;
    }
    int32_t value = 0;
    // Exactly four digits are read, and any further one is a separate literal. A surrogate pair
    // written as two escapes fails at its first half, so code points above FFFF need the braced
    // form.
    for (int i = 0; i < 4; ++i) {
      const int h = hex_value(peek());
      if (h < 0) fail(Err::InvalidEscape, pos_);
      value = value * 16 + h;
      take();
    }
    if (value >= 0xD800 && value <= 0xDFFF) fail(Err::InvalidEscape, pos_);
    return value;
  }

  // After "\p" or "\P": the category's table.
  SharedRanges parse_unicode_property() {
    if (peek() != '{') fail(Err::InvalidCharClass, pos_);
    take();
    const std::size_t start = pos_;
    while (peek() != '}') {
      // Without this test the loop would not end on an unclosed "\p{L", as there is no "}" to
      // find.
      if (peek() == kEnd) fail(Err::InvalidCharClass, pos_);
      take();
    }
    const std::string name = core::utf16::to_utf8(pattern_.substr(start, pos_ - start));
    take();
    return parse_general_category(name);
  }

  SharedRanges parse_general_category(const std::string& name) {
    // Two lookups: the written name gives a category key, and that key gives the table. A miss in
    // either fails, with the fragment starting after the "}", which is already consumed.
    const auto& aliases = unicode::general_category_property_value_alises();
    auto alias = aliases.find(name);
    if (alias == aliases.end()) fail(Err::InvalidCharClass, pos_);
    const auto& tables = unicode::general_category_ranges();
    auto table = tables.find(alias->second);
    if (table == tables.end()) fail(Err::InvalidCharClass, pos_);
    return table->second;
  }

  // One item's pairs, counted against kMaxClassRangeEntries.
  void append(Ranges& pairs, const Ranges& more, std::size_t bracket) {
    // Counted before the copy, so an item over the limit is never added. The total is not reset
    // between classes, which makes the limit one for the whole pattern.
    class_entries_ += static_cast<int64_t>(more.size());
    if (class_entries_ > kMaxClassRangeEntries) fail(Err::InvalidCharClass, bracket);
    pairs.insert(pairs.end(), more.begin(), more.end());
  }

  // A class escape after the backslash, as a single code point; kEnd when it is a class
  // (\d \D \s \S \w \W \p \P), whose pairs are then appended.
  int32_t class_escape(int32_t c, Ranges& pairs, std::size_t bracket) {
    switch (c) {
      case 'd':
        append(pairs, *unicode::ranges_is_digit(), bracket);
        return kEnd;
      case 'D':
        append(pairs, *unicode::ranges_is_not_digit(), bracket);
        return kEnd;
      case 's':
        append(pairs, *unicode::ranges_is_white_space_or_line_terminator(), bracket);
        return kEnd;
      case 'S':
        append(pairs, *unicode::ranges_is_not_white_space_or_line_terminator(), bracket);
        return kEnd;
      case 'w':
        append(pairs, *unicode::ranges_is_word(), bracket);
        return kEnd;
      case 'W':
        append(pairs, *unicode::ranges_is_not_word(), bracket);
        return kEnd;
      case 'p':
        append(pairs, *parse_unicode_property(), bracket);
        return kEnd;
      case 'P':
        // The complement is taken here, for this item alone, because the node's `negated` flag
        // covers the whole class: "[\P{L}a]" needs the non-letters together with "a".
        append(pairs, unicode::compute_char_class_complement(*parse_unicode_property()), bracket);
        return kEnd;
      default:
        return single_class_escape(c);
    }
  }

  // \b \f \n \r \t \v \u and escaped literals inside a class.
  int32_t single_class_escape(int32_t c) {
    switch (c) {
      case 'b':
        return 0x8;
      case 'f':
        return 0xC;
      case 'n':
        return 0xA;
      case 'r':
        return 0xD;
      case 't':
        return 0x9;
      case 'v':
        return 0xB;
      case 'u':
        return parse_unicode_escape();
      default:
        return c;
    }
  }

  // After "[".
  Ast parse_char_class() {
    // "[" is one code unit wide, so this is its position; the size errors report from here.
    const std::size_t bracket = pos_ - 1;
    bool negated = false;
    if (peek() == '^') {
      take();
      negated = true;
    }
    Ranges pairs;
    // Each pass reads one item: a class escape, a single code point, or a range. Pairs are
    // collected in pattern order and may overlap. A "]" ends the class even as its first item, so
    // "[]" is an empty class.
    for (;;) {
      int32_t c = peek();
      if (c == kEnd) fail(Err::MissingBracket, pos_);
      if (c == ']') {
        take();
        break;
      }
      if (c == '\\') {
        const std::size_t backslash = pos_;
        take();
        if (peek() == kEnd) fail(Err::TrailingBackslash, backslash);
        if (peek() == 'c' || peek() == 'k') fail(Err::InvalidEscape, pos_);
        c = class_escape(take(), pairs, bracket);
        // A class escape cannot open a range, so in "[\d-z]" the "-" is read on the next pass as
        // an item of its own, and "z" after it.
        if (c == kEnd) continue;
      } else {
        take();
      }
      int32_t high = c;
      if (peek() == '-') {
        const std::size_t dash = pos_;
        take();
        const int32_t e = peek();
        if (e == ']' || e == kEnd) {
          // In "[a-]" this appends "a" alone, and the next pass reads the "-" again as an ordinary
          // item. In an unclosed "[a-" the same step leads on to the MissingBracket failure.
          pos_ = dash;  // the "-" is a literal of its own
        } else if (e == '\\') {
          const std::size_t backslash = pos_;
          take();
          const int32_t k = peek();
          if (k == kEnd) fail(Err::TrailingBackslash, backslash);
          take();
          switch (k) {
            case 'd':
            case 'D':
            case 's':
            case 'S':
            case 'w':
            case 'W':
            case 'p':
            case 'P':
              fail(Err::InvalidCharClass, dash);
            case 'c':
            case 'k':
              fail(Err::InvalidEscape, pos_);
            default:
              high = single_class_escape(k);
          }
        } else {
          high = take();
        }
        // Rejects "[z-a]"; equal ends such as "[a-a]" pass, as does a single code point, where
        // `high` is `c`. The fragment starts after the range.
        if (high < c) fail(Err::InvalidCharClass, pos_);
      }
      append(pairs, Ranges{c, high}, bracket);
    }
    if (flags_.ignore_case) {
      // Folding comes before negation, which is left to the node: with ignore-case "[^a]" excludes
      // "A" too, whereas folding the complement would bring "a" back in. The folded entries count
      // against the limit on top of the unfolded ones.
      Ranges folded = unicode::case_insensitive_char_class(pairs);
      class_entries_ += static_cast<int64_t>(folded.size());
      if (class_entries_ > kMaxClassRangeEntries) fail(Err::InvalidCharClass, bracket);
      pairs = std::move(folded);
    }
    return Ast::char_class(negated, std::make_shared<const Ranges>(std::move(pairs)));
  }

  // Up to the next ">" (not consumed) or the end.
  std::string parse_group_name() {
    const std::size_t start = pos_;
    for (int32_t c = peek(); c != '>' && c != kEnd; c = peek()) {
      // ASCII letters and "_" may stand anywhere and digits anywhere but first: "x1" is a name,
      // "1x" is not.
      const bool ok = pos_ == start ? is_name_start(c) : (is_name_start(c) || is_digit(c));
      if (!ok) fail(Err::InvalidNamedCapture, pos_);
      take();
    }
    // Catches an empty name, as in "(?<>a)", where the loop ends at once. A missing ">" is left to
    // the caller, which tests for it.
    if (pos_ == start) fail(Err::InvalidNamedCapture, pos_);
    return core::utf16::to_utf8(pattern_.substr(start, pos_ - start));
  }

  // After "(?": the flags for the group's body, up to and including ":".
  ParseFlags parse_flags() {
    const std::size_t start = pos_;
    // Starts from the flags in force, so letters not named are inherited, and "(?:" changes
    // nothing.
    ParseFlags flags = flags_;
    bool enable = true;
    for (;;) {
      const int32_t c = peek();
      switch (c) {
        case 'i':
          flags.ignore_case = enable;
          break;
        case 'm':
          flags.multiline = enable;
          break;
        case 's':
          flags.dot_all = enable;
          break;
        case '-':
          // Letters before the "-" are switched on and those after it off, as in "(?i-s:"; a
          // second "-" fails. Errors here report from the first character after "(?".
          if (!enable) fail(Err::InvalidRepeatOp, start);
          enable = false;
          break;
        case ':':
          take();
          return flags;
        default:
          fail(Err::InvalidRepeatOp, start);
      }
      take();
    }
  }

  std::u16string_view pattern_;
  std::size_t pos_ = 0;  // `rest` is pattern_.substr(pos_)
  // Starts at 1 because index 0 is the whole match; at the end it is therefore also the group
  // count that ParseResult wants.
  int next_group_ = 1;
  bool has_backreference_ = false;
  ParseFlags flags_;
  std::set<int> open_groups_;
  std::map<std::string, int> group_names_;
  int depth_ = 0;
  // Range-list entries, two per pair, used so far by the bracket classes.
  int64_t class_entries_ = 0;
};

}  // namespace

ParseResult parse(std::u16string_view pattern, ParseFlags flags) {
  return Parser(pattern, flags).run();
}

}  // namespace regexp::internal::parse
