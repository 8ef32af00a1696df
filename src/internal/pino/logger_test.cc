/*
 * Checks the logger from call to transport: each call is run to its end, then the JSON that a
 * callback transport received is inspected. The tests cover level filtering, the exact order of a
 * record's keys, call fields that replace standard ones, and the separation of parent and child
 * fields. The level names and their ordering are checked directly.
 */
#include "internal/pino/logger.h"

#include <sys/time.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "internal/os/os.h"
#include "testing/runtime/loop_check.h"

namespace tavik::internal::pino {
namespace {

using json = nlohmann::ordered_json;
using tavik_testing::run_to_end;

// A callback transport that keeps every record it receives.
struct Collector {
  std::shared_ptr<std::vector<json>> records = std::make_shared<std::vector<json>>();
  std::shared_ptr<Transport> transport() const {
    // The callback captures a copy of the shared pointer, not the collector itself, so both append
    // to and read the same vector, and it stays alive as long as either holds it.
    return Transport::callback([records = records](const json& r) { records->push_back(r); });
  }
};

// An ordered_json object iterates in insertion order, so comparing this list checks where each key
// stands as well as its presence.
std::vector<std::string> keys(const json& record) {
  std::vector<std::string> out;
  for (const auto& item : record.items()) out.push_back(item.key());
  return out;
}

std::int64_t now_ms() {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  // Seconds are widened to 64 bits before multiplying, and leftover microseconds are cut, not
  // rounded: 5 s and 250999 µs give 5250.
  return std::int64_t{now.tv_sec} * 1000 + now.tv_usec / 1000;
}

TEST(Logger, WritesOnlyAtOrAboveItsLevel) {
  const Level all[] = {Level::Trace, Level::Debug, Level::Info,
                       Level::Warn,  Level::Error, Level::Fatal};
  struct Case {
    // The table row's source line, traced below so that a failure names its case.
    int line;
    Level logger_level;
    std::vector<std::string> written;
  };
  const Case cases[] = {
      {__LINE__, Level::Info, {"Info", "Warn", "Error", "Fatal"}},
      {__LINE__, Level::Error, {"Error", "Fatal"}},
      {__LINE__, Level::Trace, {"Trace", "Debug", "Info", "Warn", "Error", "Fatal"}},
      {__LINE__, Level::Fatal, {"Fatal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A fresh collector for each case keeps earlier records out of the comparison.
    Collector collector;
    const Logger log = logger("server", collector.transport(), c.logger_level);
    // Levels are logged lowest first, so the kept names come out in that order. With an Error
    // logger, Warn gives 3 - 4 = -1 and is dropped, while Error gives 0 and is written.
    for (Level level : all) run_to_end(log.log(level, "m"));
    std::vector<std::string> written;
    for (const json& r : *collector.records) written.push_back(r["level"]);
    EXPECT_EQ(written, c.written);
  }
}

TEST(Logger, RecordOfAnInfoCall) {
  Collector collector;
  const Logger log = logger("server", collector.transport());
  EXPECT_EQ(log.level(), Level::Info);
  // The two clock readings bracket the call. The bounds are inclusive because all three times can
  // fall in the same millisecond.
  const std::int64_t before = now_ms();
  run_to_end(log.info("hello", {{"x", 1}}));
  const std::int64_t after = now_ms();
  // An assertion that ends the test, since `front()` on an empty vector is undefined.
  ASSERT_EQ(collector.records->size(), 1u);
  const json& r = collector.records->front();
  // The bound "tag" comes before the call's own "x" because bound fields are set first.
  EXPECT_EQ(keys(r),
            (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag", "x"}));
  EXPECT_EQ(r["level"], "Info");
  EXPECT_EQ(r["pid"], ::getpid());
  EXPECT_EQ(r["msg"], "hello");
  EXPECT_EQ(r["hostname"], os::gethostname());
  EXPECT_GE(r["time"].get<std::int64_t>(), before);
  EXPECT_LE(r["time"].get<std::int64_t>(), after);
  EXPECT_EQ(r["tag"], "server");
  EXPECT_EQ(r["x"], 1);
  // "time" has all its digits and no fraction or exponent; "pid" is a plain integer.
  const std::string text = record_text(r);
  // The comma directly after the digits is what rules out a fraction or exponent; it is there
  // because "tag" follows "time".
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("time":[0-9]{13,},)"))) << text;
  EXPECT_TRUE(std::regex_search(text, std::regex(R"("pid":[0-9]+,)"))) << text;
}

TEST(Logger, HelpersLogAtTheirLevels) {
  Collector collector;
  // The default level, Info, would drop the debug call and leave two records instead of three.
  const Logger log = logger("t", collector.transport(), Level::Trace);
  run_to_end(log.debug("d"));
  run_to_end(log.info("i"));
  run_to_end(log.error("e"));
  ASSERT_EQ(collector.records->size(), 3u);
  EXPECT_EQ((*collector.records)[0]["level"], "Debug");
  EXPECT_EQ((*collector.records)[1]["level"], "Info");
  EXPECT_EQ((*collector.records)[2]["level"], "Error");
}

TEST(Logger, CallFieldsReplaceInPlace) {
  Collector collector;
  const Logger log = logger("server", collector.transport());
  // "msg" and "tag" already exist when the call's fields are set, so they keep their third and
  // sixth places with new values; only "y" is appended.
  run_to_end(log.info("hello", {{"msg", "replaced"}, {"tag", "other"}, {"y", true}}));
  const json& r = collector.records->front();
  EXPECT_EQ(keys(r),
            (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag", "y"}));
  EXPECT_EQ(r["msg"], "replaced");
  EXPECT_EQ(r["tag"], "other");
}

TEST(Logger, ChildAddsBoundFieldsOnlyToItself) {
  Collector collector;
  const Logger parent = logger("server", collector.transport(), Level::Debug);
  const Logger child = parent.child({{"tool", "x"}});
  EXPECT_EQ(child.level(), Level::Debug);
  EXPECT_EQ(child.transport(), parent.transport());
  // The grandchild starts from a copy of tag and tool, replaces "tag" where it stands and appends
  // "depth", which gives the order tag, tool, depth.
  const Logger grandchild = child.child({{"tag", "sub"}, {"depth", 2}});
  run_to_end(child.info("c"));
  // The parent logs after both descendants were made, so a field map shared with them would show
  // "tool" here.
  run_to_end(parent.info("p"));
  run_to_end(grandchild.info("g"));
  ASSERT_EQ(collector.records->size(), 3u);
  const json& c = (*collector.records)[0];
  const json& p = (*collector.records)[1];
  const json& g = (*collector.records)[2];
  EXPECT_EQ(keys(c),
            (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag", "tool"}));
  EXPECT_FALSE(p.contains("tool"));
  EXPECT_EQ(keys(g), (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag",
                                               "tool", "depth"}));
  EXPECT_EQ(g["tag"], "sub");
  EXPECT_EQ(child.fields(), (json{{"tag", "server"}, {"tool", "x"}}));
  EXPECT_EQ(parent.fields(), (json{{"tag", "server"}}));
}

TEST(Logger, FilteredCallsBuildNothing) {
  int calls = 0;
  const Logger log = logger("t", Transport::callback([&](const json&) { ++calls; }));
  EXPECT_FALSE(log.record(Level::Debug, "m", nullptr).has_value());
  run_to_end(log.debug("m"));
  run_to_end(log.log(Level::Trace, "m"));
  EXPECT_EQ(calls, 0);
  // Warn passes the default Info level; `record` only builds and returns the record, and delivers
  // nothing.
  EXPECT_TRUE(log.record(Level::Warn, "m", nullptr).has_value());
}

TEST(Logger, DiscardDropsRecords) {
  // There is no output to inspect: the test passes when both calls run to their end without
  // raising.
  const Logger log = logger("t", std::make_shared<Transport>(Transport::Discard{}));
  run_to_end(log.info("gone", {{"x", 1}}));
  run_to_end(log.error("gone"));
}

TEST(Level, NamesAndOrder) {
  EXPECT_EQ(level_name(Level::Trace), "Trace");
  EXPECT_EQ(level_name(Level::Debug), "Debug");
  EXPECT_EQ(level_name(Level::Info), "Info");
  EXPECT_EQ(level_name(Level::Warn), "Warn");
  EXPECT_EQ(level_name(Level::Error), "Error");
  EXPECT_EQ(level_name(Level::Fatal), "Fatal");
  EXPECT_EQ(to_json(Level::Warn), json("Warn"));
  // Only the sign is checked, not the distance: Trace against Fatal is 0 - 5 = -5.
  EXPECT_LT(compare(Level::Trace, Level::Fatal), 0);
  EXPECT_EQ(compare(Level::Info, Level::Info), 0);
  EXPECT_GT(compare(Level::Error, Level::Warn), 0);
}

}  // namespace
}  // namespace tavik::internal::pino
