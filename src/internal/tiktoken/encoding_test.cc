/*
 * Checks the encoding from several sides: the pieces that the library's own matching gives, the
 * ids of fixed texts, and the agreement of the separate routes to them (UTF-8, UTF-16 and
 * counting). Most cl100k_base tests share one lazily built encoding; later tests build tiny ones
 * whose ranks and patterns force a single case. Tables of cases carry __LINE__, which SCOPED_TRACE
 * adds to a failure message so that the row at fault can be found.
 */
#include "internal/tiktoken/encoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/utf16.h"
#include "internal/pcre2/pcre2_error.h"
#include "internal/tiktoken/back_tracing.h"
#include "internal/tiktoken/mergeable_ranks.h"

namespace tavik::internal::tiktoken {
namespace {

using Ids = std::vector<std::int32_t>;

// Built at first use and kept for the rest of the run, since building parses the whole rank file
// and compiles the pattern. Tests can share it because they reach it only through a const
// reference.
const Encoding& shared_encoding() {
  static const Encoding encoding = cl100k_base();
  return encoding;
}

// The pieces of `text` as the library alone matches them, in UTF-8.
std::vector<std::string> library_pieces(std::u16string_view text) {
  static const pcre2::Code code = pcre2::compile(kCl100kBasePattern);
  std::vector<std::string> out;
  pcre2::Matches walk = code.matches(text);
  while (std::optional<pcre2::Match> m = walk.next()) out.push_back(core::utf16::to_utf8((*m)[0]));
  return out;
}

// The UTF-16 temporary lives until the call returns, and the pieces are strings of their own, so
// none of them points into it.
std::vector<std::string> library_pieces(std::string_view text) {
  return library_pieces(core::utf16::from_utf8(text));
}

// Binary mode keeps line ends as they are stored, because ids depend on every byte. A file that
// cannot be opened gives an empty string, so callers have to check for that.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(Cl100kBase, PiecesAndIds) {
  struct Case {
    int line;
    std::string text;
    std::vector<std::string> pieces;
    Ids ids;
  };
  // Pieces and ids are listed apart because a piece that is no token yields several ids: "HELLO'S"
  // is two pieces but three ids. In "x = 42;" the space before 42 is a piece of its own, as digits
  // take no leading space, while the one before "=" belongs to its piece.
  const Case cases[] = {
      {__LINE__, "", {}, {}},
      {__LINE__, "hello world", {"hello", " world"}, {15339, 1917}},
      {__LINE__, "1234567", {"123", "456", "7"}, {4513, 10961, 22}},
      {__LINE__, "don't", {"don", "'t"}, {15357, 956}},
      {__LINE__, "HELLO'S", {"HELLO", "'S"}, {51812, 1623, 13575}},
      {__LINE__, "Hello  World", {"Hello", " ", " World"}, {9906, 220, 4435}},
      {__LINE__,
       "x = 42;  \n",
       {"x", " =", " ", "42", ";", "  \n"},
       {87, 284, 220, 2983, 26, 2355}},
      {__LINE__, "<|endoftext|>", {"<|", "endoftext", "|>"}, {27, 91, 8862, 728, 428, 91, 29}},
      // No-break spaces are not white space to the pattern: they are "other" characters.
      {__LINE__, "a\u00a0\u00a0b", {"a", "\u00a0\u00a0", "b"}, {64, 9421, 65}},
      // A character above U+FFFF is two "other" units: it is no lead for a run of letters.
      {__LINE__, "\U0001F600a", {"\U0001F600", "a"}, {76460, 222, 64}},
      {__LINE__, "\U0001D400bc", {"\U0001D400", "bc"}, {57352, 238, 222, 9081}},
      {__LINE__, "\tfoo\n\nbar", {"\tfoo", "\n\n", "bar"}, {197, 8134, 271, 2308}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(library_pieces(c.text), c.pieces);
    EXPECT_EQ(shared_encoding().encode(c.text), c.ids);
    // This call takes the UTF-16 overload, which splits and converts by a different path and must
    // still reach the same ids.
    EXPECT_EQ(shared_encoding().encode(core::utf16::from_utf8(c.text)), c.ids);
  }
}

TEST(Cl100kBase, IllFormedInputIsReadAsReplacementCharacters) {
  // "a", U+FFFD, "b": the replacement character leads the run of letters.
  const Ids replaced =
      shared_encoding().encode(std::string_view("a\xEF\xBF\xBD"
                                                "b"));
  struct Case {
    int line;
    std::u16string units;
  };
  // The literals are broken before "b" because a hex escape swallows every hex digit that follows
  // it, and b is one.
  const Case lone_surrogates[] = {
      {__LINE__,
       u"a\xD800"
       u"b"},  // lone high surrogate
      {__LINE__,
       u"a\xDC00"
       u"b"},  // lone low surrogate
  };
  for (const Case& c : lone_surrogates) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shared_encoding().encode(c.units), replaced);
  }
  struct Bytes {
    int line;
    std::string text;
  };
  // In the last row E2 82 begins a single three-byte sequence, so the two bytes are one ill-formed
  // stretch and become one U+FFFD, not two.
  const Bytes ill_formed[] = {
      {__LINE__,
       "a\xFF"
       "b"},
      {__LINE__,
       "a\xC3"
       "b"},  // truncated sequence
      {__LINE__,
       "a\xE2\x82"
       "b"},
  };
  for (const Bytes& c : ill_formed) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(shared_encoding().encode(std::string_view(c.text)), replaced);
  }
  // A surrogate written in UTF-8 is three ill-formed bytes, so three replacement characters.
  EXPECT_EQ(shared_encoding().encode(std::string_view("a\xED\xA0\x80"
                                                      "b")),
            shared_encoding().encode(std::string_view("a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
                                                      "b")));
  // A reversed pair is two lone surrogates.
  EXPECT_EQ(shared_encoding().encode(std::u16string_view(u"\xDC00\xD800")),
            shared_encoding().encode(std::string_view("\xEF\xBF\xBD\xEF\xBF\xBD")));
}

TEST(Cl100kBase, MatchesTheReferenceOnMixedSource) {
  const std::string text =
      read_file(TAVIK_SOURCE_DIR "/src/internal/tiktoken/testdata/mixed_source.txt");
  ASSERT_FALSE(text.empty());
  Ids want;
  std::istringstream ids(
      read_file(TAVIK_SOURCE_DIR "/src/internal/tiktoken/testdata/mixed_source.ids"));
  // Reading stops at the end or at the first word that is not a number, so the size check below
  // catches a missing or cut-off list before the comparison.
  for (std::int32_t id; ids >> id;) want.push_back(id);
  ASSERT_GT(want.size(), 3000u);
  EXPECT_EQ(shared_encoding().encode(std::string_view(text)), want);
}

TEST(Cl100kBase, SpecialTokensAreStoredButNotRecognised) {
  const SpecialTokens want = {{"<|endoftext|>", 100257},
                              {"<|fim_prefix|>", 100258},
                              {"<|fim_middle|>", 100259},
                              {"<|fim_suffix|>", 100260},
                              {"<|endofprompt|>", 100276}};
  EXPECT_EQ(shared_encoding().special_tokens(), want);
  ASSERT_EQ(shared_encoding().special_token_texts().size(), 5u);
  EXPECT_EQ(shared_encoding().special_token_texts().at(100276), "<|endofprompt|>");
  for (const auto& [text, id] : want) {
    SCOPED_TRACE(text);
    const Ids ids = shared_encoding().encode(std::string_view(text));
    EXPECT_GT(ids.size(), 1u);
    // The special ids start at 100257, so this bound rules out all five.
    for (std::int32_t i : ids) EXPECT_LT(i, 100256);
  }
}

TEST(Cl100kBase, EachCallGivesAnIndependentEncoding) {
  std::optional<Encoding> first = cl100k_base();
  const Encoding second = cl100k_base();
  const Ids ids = first->encode(std::string_view("independent encodings"));
  // The first encoding is destroyed before the second is used: the rank table they share must not
  // depend on the life of either one.
  first.reset();
  EXPECT_EQ(second.encode(std::string_view("independent encodings")), ids);
  const Encoding copy = second;
  EXPECT_EQ(copy.encode(std::string_view("independent encodings")), ids);
}

TEST(Cl100kBase, LongRunOfLettersIsOnePieceMergedWhole) {
  // A million letters are one piece; its tokens must spell it out again.
  std::string text;
  // A fixed seed and unsigned arithmetic, which wraps modulo 2^32, give the same letters on every
  // run. At a million bytes the piece is past the 262,144 from which encode() turns to the
  // long-piece merge.
  std::uint32_t state = 12345;
  for (int i = 0; i < 1'000'000; ++i) {
    state = state * 1103515245u + 12345u;
    text.push_back(static_cast<char>('a' + (state >> 16) % 26));
  }
  EXPECT_EQ(library_pieces(std::string_view(text.data(), 5000)).size(), 1u);
  const Ids ids = shared_encoding().encode(std::string_view(text));
  // Encoding offers no decoding, so a separate table built from the same ranks turns the ids back
  // into bytes.
  const RankTable table(parse_ranks(cl100k_base_mergeable_ranks()));
  std::string spelled;
  for (std::int32_t id : ids) spelled += table.piece(id);
  EXPECT_EQ(spelled, text);
  EXPECT_GT(ids.size(), text.size() / 4);
}

TEST(Cl100kBase, UtfEightTextIsCutAsItsUtfSixteenForm) {
  // Every kind of character the pattern tells apart, in UTF-8: letters of one and of several
  // bytes, numbers, the six spaces and others beyond ASCII, contractions in both cases,
  // punctuation, and characters above U+FFFF (two units that are neither letters nor numbers).
  const std::vector<std::string> alphabet = {"a",
                                             "Z",
                                             "s",
                                             "t",
                                             "l",
                                             "e",
                                             "r",
                                             "v",
                                             "'",
                                             "1",
                                             "9",
                                             " ",
                                             " ",
                                             " ",
                                             "\t",
                                             "\n",
                                             "\r",
                                             "\x0b",
                                             "\x0c",
                                             ",",
                                             ".",
                                             "-",
                                             "(",
                                             "\xc3\xa9",
                                             "\xc3\x9f",
                                             "\xd0\x96",
                                             "\xe4\xb8\x80",
                                             "\xd9\xa3",
                                             "\xc2\xa0",
                                             "\xe2\x80\xa8",
                                             "\xe3\x80\x80",
                                             "\xef\xbb\xbf",
                                             "\xf0\x9f\x98\x80",
                                             "\xf0\x9d\x90\x80",
                                             "\xc5\xbf",
                                             "\xe2\x84\xaa"};
  // The standard fixes the output of mt19937 for a given seed, and only the remainder operator is
  // applied to it, so a failing round comes up again on the next run.
  std::mt19937 random(2718);
  const Encoding& encoding = shared_encoding();
  for (int round = 0; round < 400; ++round) {
    std::string text;
    // The first 300 rounds use texts of 1 to 12 characters, where odd neighbours meet at the start
    // and end; the last 100 go up to 3000. The space stands three times in the alphabet, which
    // makes runs of spaces more frequent.
    const std::size_t length = 1 + random() % (round < 300 ? 12 : 3000);
    for (std::size_t i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    SCOPED_TRACE(text.substr(0, 80));
    const Ids through_utf16 = encoding.encode(std::u16string_view(core::utf16::from_utf8(text)));
    ASSERT_EQ(encoding.encode(std::string_view(text)), through_utf16);
    ASSERT_EQ(encoding.count(text), through_utf16.size());
  }
}

// The space after the colon leads the run, so space and letters form one piece of nearly 300,000
// bytes. That is over the 262,144 from which count() uses the bitmap merge without collecting ids,
// and its total must equal the number of ids that encode() returns.
TEST(Cl100kBase, ALongPieceCountsAsItEncodes) {
  for (const std::string run : {"a", "ab", "xyz"}) {
    std::string text = "Start: ";
    while (text.size() < 300'000) text += run;
    text += " end";
    SCOPED_TRACE(run);
    EXPECT_EQ(shared_encoding().count(text),
              shared_encoding().encode(std::string_view(text)).size());
  }
}

TEST(Encoding, WithRanksAndAPatternOfItsOwn) {
  // The ranks leave out "aa" on purpose of the trace: in "aaab" the only pair with a rank is a+b
  // (3), then a+ab gives "aab" (4), and the first a stays alone, hence {0, 4}. In "ba" no pair has
  // a rank, so both bytes remain.
  const Ranks ranks = {{"a", 0}, {"b", 1}, {" ", 2}, {"ab", 3}, {"aab", 4}, {"c", 5}};
  const Encoding encoding(ranks, {{"<x>", 9}}, Pattern(u"\\S+|\\s+"));
  struct Case {
    int line;
    std::string text;
    Ids ids;
  };
  const Case cases[] = {
      {__LINE__, "ab ab", {3, 2, 3}},
      {__LINE__, "aab", {4}},
      {__LINE__, "aaab", {0, 4}},
      {__LINE__, "ba", {1, 0}},
      {__LINE__, "abc", {3, 5}},
      {__LINE__, "adb", {0, kNoRank, 1}},  // d is no token: it stays as kNoRank
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(encoding.encode(std::string_view(c.text)), c.ids);
  }
  EXPECT_EQ(encoding.special_token_texts().at(9), "<x>");
}

TEST(Encoding, RanksOutsideTheTableAreRefused) {
  try {
    // Two entries allow ranks 0 and 1 only, so the 2 is refused in the constructor; FAIL() is
    // reached only if nothing was thrown.
    Encoding({{"a", 0}, {"b", 2}}, {}, Pattern(u"."));
    FAIL() << "built";
  } catch (const core::Failure& e) {
    EXPECT_EQ(e.message(), "rank 2 out of range");
  }
}

TEST(Encoding, EncodeRaisesWhatTheWalkRaises) {
  // Past the library's match limit.
  const Encoding encoding({{"a", 0}, {"b", 1}, {"!", 2}}, {}, Pattern(u"(?:a|aa)+b|."));
  // Forty letters can be divided into ones and twos in over 165 million ways, and none is followed
  // by b because "!" comes next. Backtracking therefore hits the match limit before the walk can
  // fall back to the dot.
  const std::string text = std::string(40, 'a') + "!b";
  try {
    encoding.encode(std::string_view(text));
    FAIL() << "encoded";
  } catch (const pcre2::Pcre2Error::Code& e) {
    EXPECT_EQ(e.to_string(), "match limit exceeded");
  }
}

TEST(Encoding, PatternThatDoesNotCompile) {
  // The pattern is compiled in Pattern's constructor, so a bad one is refused before an Encoding
  // exists.
  EXPECT_THROW(Pattern(u"(unclosed"), pcre2::Pcre2Error::Compile);
}

TEST(Encoding, LookupAndMerge) {
  const Encoding& e = shared_encoding();
  Ids ranks;
  // lookup() gives one rank per byte without merging, so the two l's both show as 75; merge() then
  // joins the five parts into the id that encode() gives for "hello".
  e.lookup("hello", ranks);
  EXPECT_EQ(ranks, (Ids{71, 68, 75, 75, 78}));
  e.merge(ranks);
  EXPECT_EQ(ranks, (Ids{15339}));
  struct Case {
    int line;
    Ids ranks;
    Ids merged;
  };
  // The last three rows try three kinds of rank without a token: kNoRank, a negative one and one
  // past the table. Each adds no bytes to the piece yet must still keep its neighbours apart: 71,
  // 68 joins to 383 on the left, and 75, 75, 78 becomes 75, 385 on the right, where the unbroken
  // bytes would give 15339.
  const Case cases[] = {
      {__LINE__, {}, {}},
      {__LINE__, {71}, {71}},  // one part stays as it is
      {__LINE__, {15339}, {15339}},
      // A rank that names no token joins no neighbour and is kept as given.
      {__LINE__, {71, 68, kNoRank, 75, 75, 78}, {383, kNoRank, 75, 385}},
      {__LINE__, {71, 68, -1, 75}, {383, -1, 75}},
      {__LINE__, {71, 68, 200000, 75}, {383, 200000, 75}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // merge() rewrites its argument in place, so it works on a copy of the const case.
    Ids r = c.ranks;
    e.merge(r);
    EXPECT_EQ(r, c.merged);
  }
}

TEST(BackTracing, Forms) {
  const BackTracing error;
  EXPECT_EQ(error.to_string(), "BackTracing");
  // The JSON form is a plain JSON string, not an object with fields.
  EXPECT_EQ(error.to_json(), "BackTracing");
  EXPECT_EQ(error.qualified_name(), "tarrowlang/tavik/internal/tiktoken.BackTracing.BackTracing");
}

}  // namespace
}  // namespace tavik::internal::tiktoken
