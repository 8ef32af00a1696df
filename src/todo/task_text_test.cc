/*
 * Checks the two cutters of task text with tables of input and expected output, one for list
 * markers and one for tags. Each row records its own line, which `SCOPED_TRACE` prints when the
 * row fails.
 */
#include "todo/task_text.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::todo {
namespace {

TEST(RemoveListPrefixes, MarkersAndWhatIsNoMarker) {
  struct Case {
    int line;
    std::string text;
    std::string want;
  };
  // The digits rule needs no space after the dot, so `3.14` loses `3.`. A no-break space is not in
  // the marker's white space and stays, and a lone marker leaves an empty text.
  const Case cases[] = {
      {__LINE__, "-word", "word"},
      {__LINE__, "- word", "word"},
      {__LINE__, "*\t word", "word"},
      {__LINE__, "12.   word", "word"},
      {__LINE__, "1.word", "word"},
      {__LINE__, "3.14 is pi", "14 is pi"},
      {__LINE__, "- - a", "- a"},
      {__LINE__, "**bold**", "*bold**"},
      {__LINE__, "-\v\f\r\n a", "a"},
      {__LINE__, "1 word", "1 word"},
      {__LINE__, "1) word", "1) word"},
      {__LINE__, "+ word", "+ word"},
      {__LINE__, "a. word", "a. word"},
      {__LINE__, ".5 word", ".5 word"},
      {__LINE__, " - word", " - word"},
      {__LINE__, "-\u00A0word", "\u00A0word"},
      {__LINE__, "7.", ""},
      {__LINE__, "-", ""},
      {__LINE__, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(remove_list_prefixes(c.text), c.want);
  }
}

TEST(ExtractTaskTags, ScanRules) {
  struct Case {
    int line;
    std::string text;
    std::vector<std::string> want;
  };
  // The second `<task>` restarts the collection, so `first` is lost. An empty pair still yields an
  // empty string; leaving out empty contents is up to the caller.
  const Case cases[] = {
      {__LINE__, "no tags", {}},
      {__LINE__, "a <task> one </task><task></task> b", {" one ", ""}},
      {__LINE__, "<task>first<task>second</task>", {"second"}},
      {__LINE__, "<task>never closed", {}},
      {__LINE__, "stray</task> <task>x</task>", {"x"}},
      {__LINE__, "<task>x</task>tail<task>y", {"x"}},
      {__LINE__, "<Task>x</Task>", {}},
      {__LINE__, "<task id=1>x</task>", {}},
      {__LINE__, "<task >x</task>", {}},
      {__LINE__, "<task>ümlaut ✅</task>", {"ümlaut ✅"}},
      {__LINE__, "<task>a\nb</task>", {"a\nb"}},
      {__LINE__, "<task", {}},
      {__LINE__, "</task", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(extract_task_tags(c.text), c.want);
  }
}

}  // namespace
}  // namespace tavik::todo
