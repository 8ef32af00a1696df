/*
 * Checks the two prompt texts in two ways: by landmarks, meaning their opening words, headings and
 * rough length, and by an exact comparison with the text files. The comparison reads those files
 * under TAVIK_SOURCE_DIR, so the source tree must be there when the test runs.
 */
#include "prompt/prompt.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::prompt {
namespace {

// The positions of `parts` in `text`, each searched after the one before; npos for a part that
// does not come in that order.
std::vector<std::size_t> in_order(std::string_view text, const std::vector<std::string>& parts) {
  std::vector<std::size_t> at;
  std::size_t from = 0;
  for (const std::string& part : parts) {
    const std::size_t found = text.find(part, from);
    at.push_back(found);
    // A missing part leaves the start where it was, so later parts still get a result of their
    // own: "a", "x", "c" in "a b c" gives 0, npos, 4.
    if (found != std::string_view::npos) from = found + part.size();
  }
  return at;
}

std::size_t characters(std::string_view utf8) {
  std::size_t n = 0;
  // Counts code points by skipping UTF-8 continuation bytes, whose top two bits are 10. "é" is two
  // bytes and counts once.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
  return n;
}

TEST(Prompt, PreludeIsTheRoleInItsSections) {
  const std::string_view text = prelude();
  EXPECT_EQ(text.substr(0, 76),
            "You are a highly skilled software developer with extensive knowledge in many");
  // The bare separator after WORKFLOW must be a further one, since each search starts behind the
  // previous match; it opens the closing section.
  for (std::size_t at :
       in_order(text, {"\n====\n\nCAPABILITIES\n", "\n====\n\nMODES\n", "<mode>plan</mode>",
                       "<mode>act</mode>", "\n====\n\nRULES\n", "\n====\n\nWORKFLOW\n",
                       "\n====\n\n", "<thinking>"})) {
    EXPECT_NE(at, std::string_view::npos);
  }
  // Any length from 11100 to 12300 passes, which leaves room for small edits.
  EXPECT_NEAR(static_cast<double>(characters(text)), 11700.0, 600.0);
  EXPECT_NE(text.back(), '\n');
}

TEST(Prompt, TheLanguageGuideHasItsTopLevelSections) {
  const std::string_view text = tarrow();
  EXPECT_EQ(text.substr(0, 25), "# Tarrow Project Layouts\n");
  for (std::size_t at :
       in_order(text, {"\n# Tarrow Language Fundamentals\n", "\n# Methods and Traits\n",
                       "\n# Best Practices and Reference\n",
                       "\n# Tarrow Build System - Essential Guide\n", "\n# Documentation\n",
                       "\n# Development Workflow\n"})) {
    EXPECT_NE(at, std::string_view::npos);
  }
  // These topics may stand anywhere in the guide; their order is not checked.
  for (const char* topic : {"vorn.mod.json", "vorn.pkg.json", ".trwi", "vorn check", "vorn test",
                            "vorn add", "vorndoc"}) {
    EXPECT_NE(text.find(topic), std::string_view::npos) << topic;
  }
  EXPECT_NEAR(static_cast<double>(characters(text)), 40500.0, 2000.0);
  EXPECT_NE(text.back(), '\n');
}

// The constants are the files' texts exactly, their last line feed left out.
TEST(Prompt, TheTextsAreTheFilesAsWritten) {
  for (const auto& [file, text] : {std::pair{"prelude.txt", prelude()}, {"tarrow.md", tarrow()}}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::string(TAVIK_SOURCE_DIR) + "/src/prompt/" + file, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    std::string expected = contents.str();
    // A file that cannot be opened reads as empty, so the test stops here, before back() is called
    // on an empty string.
    ASSERT_FALSE(expected.empty());
    if (expected.back() == '\n') expected.pop_back();
    EXPECT_EQ(text, expected);
  }
}

}  // namespace
}  // namespace tavik::prompt
