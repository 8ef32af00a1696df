/*
 * Pins the exact text and JSON of a finished run and of its two errors. The runs are built by hand
 * and no child is started, so the expected strings depend only on the formatting code.
 */
#include "internal/spawn/completed_process.h"

#include <gtest/gtest.h>

namespace tavik::internal::spawn {
namespace {

using json = nlohmann::ordered_json;

// The braces fill the fields in declaration order: 12 is `elapsed` and the last `{}` an absent
// `timeout`. The two dropped counts keep their default 0, which is why they never appear in the
// expected JSON.
CompletedProcess run_of(int status, std::string out, std::string err) {
  return CompletedProcess{"sh", {"-c", "exit 3"}, status, std::move(out), std::move(err), 12, {}};
}

TEST(CompletedProcess, JsonHasTimeoutOnlyWhenGiven) {
  CompletedProcess p = run_of(0, "o", "e");
  EXPECT_EQ(p.to_json().dump(),
            R"({"exec":"sh","args":["-c","exit 3"],"status":0,"stdout":"o","stderr":"e",)"
            R"("elapsed":12})");
  p.timeout = 100;
  EXPECT_EQ(p.to_json().dump(),
            R"({"exec":"sh","args":["-c","exit 3"],"status":0,"stdout":"o","stderr":"e",)"
            R"("elapsed":12,"timeout":100})");
}

TEST(Failed, TextForm) {
  struct Case {
    // The row's own source line, put in the trace so that a failure names its row.
    int line;
    std::string out, err;
    std::string text;
  };
  const Case cases[] = {
      {__LINE__, "", "", "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\n"},
      {__LINE__, " \n\t", "\r\n", "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\n"},
      {__LINE__, "out\n", "",
       "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\nStandard Output:\nout\n\n"},
      {__LINE__, "o", "e",
       "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\nStandard Output:\no\n"
       "Standard Error:\ne\n"},
      {__LINE__, "", "bad",
       "Process \"sh\" \"-c\" \"exit 3\" failed with status 3.\nStandard Error:\nbad\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const Failed f(run_of(3, c.out, c.err));
    EXPECT_EQ(f.to_string(), c.text);
    EXPECT_EQ(f.output(), c.text);
    EXPECT_STREQ(f.what(), c.text.c_str());
  }
  // Quotes, tabs and newlines inside an argument must come out escaped, so that the command stays
  // on one line of the text.
  const Failed quoted(CompletedProcess{"a \"b\"", {"tab\there", "nl\n"}, 1, "", "", 0, {}});
  EXPECT_EQ(quoted.to_string(),
            "Process \"a \\\"b\\\"\" \"tab\\there\" \"nl\\n\" failed with status 1.\n");
}

TEST(Failed, JsonFormAndCheck) {
  const CompletedProcess failed = run_of(1, "", "");
  try {
    failed.check();
    ADD_FAILURE() << "no error";
  } catch (const Failed& f) {
    EXPECT_EQ(f.qualified_name(), "tarrowlang/tavik/internal/spawn.Failed.Failed");
    EXPECT_EQ(f.to_json(), json::array({"Failed", failed.to_json()}));
    EXPECT_EQ(f.to_json()[1]["status"], 1);
  }
  // Status 0 must not raise; an exception escaping here would fail the test.
  run_of(0, "", "").check();
}

TEST(TimedOut, FormsAreTheQualifiedName) {
  const TimedOut t(100, "so far", "");
  EXPECT_EQ(t.timeout(), 100);
  EXPECT_EQ(t.stdout(), "so far");
  EXPECT_EQ(t.to_string(), "tarrowlang/tavik/internal/spawn.TimedOut.TimedOut");
  EXPECT_EQ(t.to_json(), json("tarrowlang/tavik/internal/spawn.TimedOut.TimedOut"));
}

}  // namespace
}  // namespace tavik::internal::spawn
