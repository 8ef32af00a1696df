/*
 * Checks which lines `from_jsonl` keeps, how it converts their fields, and that copies of a
 * `Diagnostics` act on one list. Most inputs come from `line`, which builds a valid diagnostic
 * with a few replaceable parts, so that a case differs from a good line in one respect.
 */
#include "internal/diagnostics/diagnostics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavik::internal::diagnostics {
namespace {

// A diagnostic line with the given level text and code, pointing at a.trw 2:3-2:5.
std::string line(const std::string& level = "\"error\"", const std::string& code = "7",
                 const std::string& col = "3") {
  // The arguments go in as raw JSON, so a string must bring its own quotes; this lets a case put a
  // number where a string belongs, or the reverse.
  return R"({"level":)" + level + R"(,"loc":{"path":"a.trw","start":{"line":2,"col":)" + col +
         R"(},"end":{"line":2,"col":5}},"message":"bad","error_code":)" + code + "}";
}

TEST(FromJsonl, ReadsTheFieldsOfALine) {
  const Diagnostics d = from_jsonl(line());
  ASSERT_EQ(d.length(), 1u);
  EXPECT_EQ(d[0], (Diagnostic{Level::Error, {"a.trw", {2, 3}, {2, 5}}, "bad", 7}));
}

TEST(FromJsonl, LinesKeptAndSkipped) {
  struct Case {
    // The source line of the case, shown by the trace when it fails.
    int line;
    std::string text;
    std::vector<Level> levels;
  };
  // The four texts below each break one rule: a field missing at the top, one missing deep inside,
  // and two values of the wrong type.
  const std::string missing_code =
      R"({"level":"error","loc":{"path":"a","start":{"line":1,"col":1},"end":{"line":1,"col":1}},"message":"m"})";
  const std::string missing_col =
      R"({"level":"error","loc":{"path":"a","start":{"line":1},"end":{"line":1,"col":1}},"message":"m","error_code":1})";
  const std::string loc_not_object = R"({"level":"error","loc":[],"message":"m","error_code":1})";
  const std::string message_number =
      R"({"level":"error","loc":{"path":"a","start":{"line":1,"col":1},"end":{"line":1,"col":1}},"message":3,"error_code":1})";
  // Around the edges: a column of 7.9 is kept, 3000000000 exceeds the largest 32-bit value
  // 2147483647 and drops the line, while -2147483648 is the smallest one and stays. Level words
  // match only in the two spellings, so "ERROR" is skipped.
  const Case cases[] = {
      {__LINE__, "", {}},
      {__LINE__, "\n \n\t\r\n", {}},
      {__LINE__, "  " + line() + " \t", {Level::Error}},
      {__LINE__, line() + "\r\n", {Level::Error}},
      {__LINE__, line("\"Error\""), {Level::Error}},
      {__LINE__, line("\"warning\""), {Level::Warning}},
      {__LINE__, line("\"Warning\""), {Level::Warning}},
      {__LINE__, line("\"ERROR\""), {}},
      {__LINE__, line("\"note\""), {}},
      {__LINE__, line("1"), {}},
      {__LINE__, line("\"error\"", "7", "7.9"), {Level::Error}},
      {__LINE__, line("\"error\"", "3000000000"), {}},
      {__LINE__, line("\"error\"", "-2147483648"), {Level::Error}},
      {__LINE__, line("\"error\"", "\"7\""), {}},
      {__LINE__, missing_code, {}},
      {__LINE__, missing_col, {}},
      {__LINE__, loc_not_object, {}},
      {__LINE__, message_number, {}},
      {__LINE__, "[1,2]", {}},
      {__LINE__, "Compiling a.trw\n" + missing_code + "\n" + line("\"warning\""), {Level::Warning}},
      {__LINE__, line() + "\n" + line("\"warning\""), {Level::Error, Level::Warning}},
      // Two objects fused on one line are no JSON value.
      {__LINE__, line() + line(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Diagnostics d = from_jsonl(c.text);
    std::vector<Level> levels;
    for (const Diagnostic& x : d) levels.push_back(x.level);
    EXPECT_EQ(levels, c.levels);
  }
}

TEST(FromJsonl, ExtraKeysAreIgnoredAndColumnsCutTowardZero) {
  const Diagnostics d = from_jsonl(
      R"({"extra":[1],"level":"warning","error_code":3.5,"message":"m",)"
      R"("loc":{"end":{"col":-1.9,"line":4},"start":{"col":7.9,"line":4},"path":" p "}})");
  ASSERT_EQ(d.length(), 1u);
  // Cutting toward zero makes -1.9 into -1, not -2, and the code 3.5 into 3. The path keeps its
  // blanks, as the reader does not trim it.
  EXPECT_EQ(d[0], (Diagnostic{Level::Warning, {" p ", {4, 7}, {4, -1}}, "m", 3}));
}

TEST(Diagnostics, CopiesShareOneList) {
  Diagnostics a;
  Diagnostics b = a;
  EXPECT_TRUE(a.same_list(b));
  EXPECT_TRUE(a.is_empty());
  // The reference points into a temporary list, which lasts until the end of the statement; `push`
  // has taken its own copy by then.
  b.push(from_jsonl(line())[0]);
  b.push(from_jsonl(line("\"warning\""))[0]);
  EXPECT_EQ(a.length(), 2u);
  std::vector<Level> order;
  for (const Diagnostic& d : a) order.push_back(d.level);
  EXPECT_EQ(order, (std::vector<Level>{Level::Error, Level::Warning}));
  a.clear();
  EXPECT_TRUE(b.is_empty());
  // Pushing after the clear shows that the list was emptied in place: had `a` got a new one, it
  // would not see this entry.
  b.push(from_jsonl(line())[0]);
  EXPECT_EQ(a.length(), 1u);
  // Compares the identity of the lists, not what they hold.
  EXPECT_FALSE(a.same_list(Diagnostics()));
}

TEST(Diagnostics, FilterMapKeepsOrderAndDropsAbsent) {
  const Diagnostics d = from_jsonl(line("\"error\"", "1") + "\n" + line("\"warning\"", "2") + "\n" +
                                   line("\"error\"", "3"));
  // The return type must be spelled out: the two returns have different types, and `filter_map`
  // takes its element type from the optional.
  const std::vector<int> codes = d.filter_map([](const Diagnostic& x) -> std::optional<int> {
    if (x.level != Level::Error) return std::nullopt;
    return x.error_code;
  });
  EXPECT_EQ(codes, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tavik::internal::diagnostics
