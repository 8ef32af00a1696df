/*
 * Checks how id text is read, how failures are reported and how ids behave as map keys. The
 * reading and failure tests walk tables of cases, each tagged with its source line so that a
 * failed expectation points at its row. The failure table compares the kind, the remaining text
 * and the printed form together, since all three come from the same thrown object.
 */
#include "internal/uuid/parse.h"

#include <string>
#include <unordered_map>

#include <gtest/gtest.h>

namespace tavik::internal::uuid {
namespace {

using Kind = ParseError::Kind;

TEST(UuidParse, ReadsEitherCaseIntoTheTwoHalves) {
  struct Case {
    // Filled from `__LINE__` and handed to `SCOPED_TRACE`, which adds it to the message of a
    // failed expectation.
    int line;
    std::string_view text;
    std::uint64_t high, low;
  };
  const Case cases[] = {
      {__LINE__, "01234567-89ab-4def-8edc-ba9876543210", 0x0123456789ab4defull,
       0x8edcba9876543210ull},
      {__LINE__, "01234567-89AB-4DEF-8EDC-BA9876543210", 0x0123456789ab4defull,
       0x8edcba9876543210ull},
      {__LINE__, "00000000-0000-0000-0000-000000000000", 0, 0},
      // Version and variant digits are not checked.
      {__LINE__, "ffffffff-ffff-ffff-ffff-ffffffffffff", ~0ull, ~0ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Uuid id = parse(c.text);
    EXPECT_EQ(id.high, c.high);
    EXPECT_EQ(id.low, c.low);
  }
}

TEST(UuidParse, UpperCaseTextReadsBackAsTheLowerCaseForm) {
  const std::string lower = "a1b2c3d4-e5f6-4a7b-8c9d-0e1f2a3b4c5d";
  EXPECT_EQ(parse("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D"), parse(lower));
  // The halves keep no trace of the input's letter case, so printing gives lowercase.
  EXPECT_EQ(parse("A1B2C3D4-E5F6-4A7B-8C9D-0E1F2A3B4C5D").to_string(), lower);
}

TEST(UuidParse, FailuresNameTheKindAndTheRest) {
  struct Case {
    int line;
    std::string_view text;
    Kind kind;
    std::string rest;
    std::string text_form;
  };
  // The kind depends on what was due where reading stopped. "01234567-89" ends inside a four-digit
  // group and gives UnexpectedEnd, while "01234567-89ab" completes that group and gives
  // MissingDash with an empty rest. The text without dashes fails after eight digits, so its rest
  // starts at the ninth.
  const Case cases[] = {
      {__LINE__, "0123456789ab4def8edcba9876543210", Kind::MissingDash, "89ab4def8edcba9876543210",
       "MissingDash(\"89ab4def8edcba9876543210\")"},
      {__LINE__, "01234567-89ab", Kind::MissingDash, "", "MissingDash(\"\")"},
      {__LINE__, "01234567-89", Kind::UnexpectedEnd, "", "UnexpectedEnd"},
      {__LINE__, "", Kind::UnexpectedEnd, "", "UnexpectedEnd"},
      {__LINE__, "0123g567-89ab-4def-8edc-ba9876543210", Kind::InvalidOctet,
       "g567-89ab-4def-8edc-ba9876543210", "InvalidOctet(\"g567-89ab-4def-8edc-ba9876543210\")"},
      {__LINE__, "01234567-89ab-4def-8edc-ba9876543210/", Kind::ExtraContent, "/",
       "ExtraContent(\"/\")"},
      {__LINE__, " 01234567-89ab-4def-8edc-ba9876543210", Kind::InvalidOctet,
       " 01234567-89ab-4def-8edc-ba9876543210",
       "InvalidOctet(\" 01234567-89ab-4def-8edc-ba9876543210\")"},
      {__LINE__, "{01234567-89ab-4def-8edc-ba9876543210}", Kind::InvalidOctet,
       "{01234567-89ab-4def-8edc-ba9876543210}",
       "InvalidOctet(\"{01234567-89ab-4def-8edc-ba9876543210}\")"},
      {__LINE__, "01234567-89ab-4def-8edc-ba987654321\n", Kind::InvalidOctet, "\n",
       "InvalidOctet(\"\\n\")"},
      {__LINE__, "01234567-89ab-4def-8edc-ba98765432\xc3\xa9", Kind::InvalidOctet, "\xc3\xa9",
       "InvalidOctet(\"\xc3\xa9\")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      parse(c.text);
      // `ADD_FAILURE` does not leave the function, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ParseError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.rest(), c.rest);
      EXPECT_EQ(e.to_string(), c.text_form);
    }
  }
}

TEST(UuidParse, QualifiedNamesNameTheConstructor) {
  EXPECT_EQ(ParseError(Kind::UnexpectedEnd, "").qualified_name(),
            "tarrowlang/tavik/internal/uuid.ParseError.UnexpectedEnd");
  EXPECT_EQ(ParseError(Kind::ExtraContent, "x").qualified_name(),
            "tarrowlang/tavik/internal/uuid.ParseError.ExtraContent");
}

TEST(Uuid, EqualHalvesAreOneMapKey) {
  std::unordered_map<Uuid, int, UuidHash> map;
  map[Uuid{1, 2}] = 1;
  // Assigns to the existing entry: five assignments leave four keys, and this key ends with the
  // value 2.
  map[Uuid{1, 2}] = 2;
  map[Uuid{1, 3}] = 3;
  map[Uuid{0, 2}] = 4;
  map[Uuid{2, 1}] = 5;
  EXPECT_EQ(map.size(), 4u);
  EXPECT_EQ(map.at(Uuid{1, 2}), 2);
  EXPECT_EQ(map.at(Uuid{2, 1}), 5);
  // Swapped halves must hash apart. A plain xor of the two half hashes would give `a` and `b` the
  // same result; mixing the halves in one after the other makes their order count.
  const Uuid a{1, 2}, b{2, 1};
  EXPECT_NE(a, b);
  EXPECT_NE(a.hash_combine(0), b.hash_combine(0));
}

}  // namespace
}  // namespace tavik::internal::uuid
