/*
 * Builds records from fixed head values and compares either their key order or their whole JSON
 * text with what is expected. The tests start from kHead, so pid, host name and time are constants
 * in the expected strings; the last one reads the running process instead. Comparing the whole
 * text checks key order, number format and escaping at once.
 */
#include "internal/pino/record.h"

#include <gtest/gtest.h>

namespace tavik::internal::pino {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::string> keys(const json& record) {
  std::vector<std::string> out;
  for (const auto& item : record.items()) out.push_back(item.key());
  return out;
}

const RecordHead kHead{4242, "box", 1700000000123};

TEST(Record, HeadThenBoundThenCallFields) {
  const json record = build_record(Level::Info, "hello", kHead, {{"tag", "server"}}, {{"x", 1}});
  EXPECT_EQ(keys(record),
            (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag", "x"}));
  EXPECT_EQ(record_text(record),
            R"({"level":"Info","pid":4242,"msg":"hello","hostname":"box","time":1700000000123,)"
            R"("tag":"server","x":1})");
}

TEST(Record, WithoutHostNameTheFourthKeyIsTime) {
  RecordHead head = kHead;
  head.hostname.reset();
  // An empty object and a null both stand for no fields here, so nothing follows "time".
  const json record = build_record(Level::Warn, "m", head, json::object(), nullptr);
  EXPECT_EQ(keys(record), (std::vector<std::string>{"level", "pid", "msg", "time"}));
  EXPECT_EQ(record["level"], "Warn");
}

TEST(Record, RepeatedKeysKeepTheirFirstPlace) {
  struct Case {
    int line;
    json bound;
    json call;
    std::string_view text;
  };
  // In the second case the bound keys are tag, a and the call's are b, tag: the result is tag, a,
  // b with the call's tag value, not a, b, tag.
  const Case cases[] = {
      {__LINE__,
       {{"tag", "server"}},
       {{"msg", "other"}},
       R"({"level":"Info","pid":4242,"msg":"other","hostname":"box","time":1700000000123,)"
       R"("tag":"server"})"},
      {__LINE__,
       {{"tag", "server"}, {"a", 1}},
       {{"b", 2}, {"tag", "call"}},
       R"({"level":"Info","pid":4242,"msg":"hello","hostname":"box","time":1700000000123,)"
       R"("tag":"call","a":1,"b":2})"},
      {__LINE__,
       {{"time", "bound"}, {"level", 9}},
       nullptr,
       R"({"level":9,"pid":4242,"msg":"hello","hostname":"box","time":"bound"})"},
      {__LINE__,
       {{"tag", "s"}, {"x", 1}},
       {{"x", 2}},
       R"({"level":"Info","pid":4242,"msg":"hello","hostname":"box","time":1700000000123,)"
       R"("tag":"s","x":2})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(record_text(build_record(Level::Info, "hello", kHead, c.bound, c.call)), c.text);
  }
}

TEST(Record, TextNeverFails) {
  // The byte 0xff cannot occur in UTF-8, so it comes out as EF BF BD, while the quote, newline and
  // backslash get JSON escapes.
  const json record =
      build_record(Level::Error, "bad \xff byte", kHead, nullptr, {{"s", "a\"\n\\"}});
  EXPECT_EQ(record_text(record),
            "{\"level\":\"Error\",\"pid\":4242,\"msg\":\"bad \xEF\xBF\xBD byte\","
            "\"hostname\":\"box\",\"time\":1700000000123,\"s\":\"a\\\"\\n\\\\\"}");
}

TEST(Record, CurrentHeadReadsTheProcess) {
  const RecordHead head = current_head();
  EXPECT_EQ(head.pid, ::getpid());
  EXPECT_TRUE(head.hostname.has_value());
  // A clock read in seconds would be about a thousand times smaller and fail here.
  EXPECT_GT(head.time_ms, 1'600'000'000'000);
}

}  // namespace
}  // namespace tavik::internal::pino
