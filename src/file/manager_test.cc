/*
 * Checks resolved paths against a table of working directories and arguments, and that a record
 * keeps the directory it was made with.
 */
#include "file/manager.h"

#include <gtest/gtest.h>

#include "internal/os/os.h"

namespace tavik::file {
namespace {

TEST(FileManager, ResolvesAgainstTheWorkingDirectory) {
  struct Case {
    int line;
    std::string working_directory;
    std::string path;
    std::string want;
  };
  // Needed for the last case, where the working directory is itself relative and is resolved
  // against that of the process.
  const std::string cwd = internal::os::cwd();
  // "../up" cancels "w" and gives "/up"; "~" stays an ordinary name.
  const Case cases[] = {
      {__LINE__, "/w", "a.txt", "/w/a.txt"}, {__LINE__, "/w", "", "/w"},
      {__LINE__, "/w", ".", "/w"},           {__LINE__, "/w", "./x/../y//z", "/w/y/z"},
      {__LINE__, "/w", "../up", "/up"},      {__LINE__, "/w", "/etc/./hosts", "/etc/hosts"},
      {__LINE__, "/w/", "~/a", "/w/~/a"},    {__LINE__, "rel", "a", cwd + "/rel/a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(manager(c.working_directory)->resolve(c.path), c.want);
  }
}

TEST(FileManager, KeepsItsWorkingDirectory) {
  std::shared_ptr<Manager> record = manager("/w");
  EXPECT_EQ(record->working_directory, "/w");
}

}  // namespace
}  // namespace tavik::file
