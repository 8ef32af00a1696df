/*
 * Checks that the tool set declares its tools in a fixed order, with fixed text, and from one
 * shared set of objects. The serialized declarations are compared with a stored file, their names
 * with a list, and their pointers both with those held by the tools build() makes and with those
 * of a second declarations() call.
 */
#include "tools/tool_set.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/test_support.h"
#include "core/json/json.h"
#include "core/json/write.h"
#include "openai/request.h"

namespace tavik::tools {
namespace {

// A file that cannot be opened reads as empty text, so a missing one shows up as a mismatch in the
// comparison.
std::string read_testdata(const std::string& name) {
  std::ifstream in(std::string(TAVIK_SOURCE_DIR) + "/src/tools/testdata/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The declarations as the model receives them, one per line, in registration order.
TEST(ToolSet, DeclarationsAsTheModelSeesThem) {
  std::string got;
  for (const auto& d : declarations()) {
    got += core::json::write(openai::tool(d->name, d->description, d->parameters).to_json());
    got += "\n";
  }
  EXPECT_EQ(got, read_testdata("declarations.jsonl"));
}

TEST(ToolSet, DeclarationsFollowTheRegistrationOrder) {
  const std::vector<std::string> order = {
      "execute_command", "list_files",   "read_file",          "todo_read",
      "todo_write",      "search_files", "meta_write_to_file", "fix_tarrow_warnings",
  };
  std::vector<std::string> names;
  for (const auto& d : declarations()) names.push_back(d->name);
  EXPECT_EQ(names, order);
}

TEST(ToolSet, BuiltInRegistrationOrderAroundTheirObjects) {
  agent::test::WorkDir dir;
  agent::test::Records records;
  const ToolSetObjects objects{
      job::Manager::new_(dir.path()), file::manager(dir.path()),
      todo::Todo::new_(std::make_shared<internal::uuid::RandSource>(internal::rand::chacha8()),
                       dir.path()),
      dir.path(),
      agent::test::make_agent(agent::test::model_at("http://127.0.0.1:9/v1"), records.logger(),
                              dir.path())};
  const std::vector<tool::AgentTool> tools = build(objects);
  const std::vector<std::shared_ptr<const tool::ToolDesc>> declared = declarations();
  // The loop indexes both vectors by the size of the first, so a difference in length has to stop
  // the test here.
  ASSERT_EQ(tools.size(), declared.size());
  for (std::size_t i = 0; i < tools.size(); ++i) {
    // Shared pointers compare by address: a tool carrying an equal copy of its declaration would
    // fail.
    EXPECT_EQ(tools[i].declaration(), declared[i]) << "the declarations are shared";
  }
}

TEST(ToolSet, DeclarationsAreBuiltOnce) {
  const std::vector<std::shared_ptr<const tool::ToolDesc>> first = declarations();
  const std::vector<std::shared_ptr<const tool::ToolDesc>> second = declarations();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    SCOPED_TRACE(first[i]->name);
    EXPECT_EQ(first[i].get(), second[i].get());
  }
}

}  // namespace
}  // namespace tavik::tools
