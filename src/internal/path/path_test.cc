/*
 * Checks the path functions mostly through tables of inputs and expected text, where each row
 * carries its source line for failure messages. Tests that depend on the working directory share a
 * fixture that moves into a fresh temporary directory and back. Others check what a table of
 * results cannot show: that returned views point into the argument, and that a slice of a longer
 * string behaves like a string of its own.
 */
#include "internal/path/path.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/error.h"

namespace tavik::internal::path {
namespace {

// Copies the components into strings, so that the results can be compared as text and do not
// depend on the lifetime of the path.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (std::string_view part : split(path)) out.emplace_back(part);
  return out;
}

TEST(Split, RootsAndNames) {
  using V = std::vector<std::string>;
  struct Case {
    int line;
    std::string_view path;
    V want;
  };
  // The run of slash rows pins the root rule: exactly two slashes give "//", while one, three or
  // four give "/". The last row shows that a backslash, a colon and a space stay inside a name.
  const Case cases[] = {
      {__LINE__, "", V{}},
      {__LINE__, "/", V{"/"}},
      {__LINE__, "//", V{"//"}},
      {__LINE__, "///", V{"/"}},
      {__LINE__, "////", V{"/"}},
      {__LINE__, "//a", V{"//", "a"}},
      {__LINE__, "///a//b/", V{"/", "a", "b"}},
      {__LINE__, "a//b/./../", V{"a", "b", ".", ".."}},
      {__LINE__, "./x", V{".", "x"}},
      {__LINE__, "a\\b:c d", V{"a\\b:c d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(components(c.path), c.want);
  }
}

TEST(Split, ConsumerMayStopEarly) {
  int seen = 0;
  for (std::string_view part : split("/a/b/c/d")) {
    ++seen;
    if (part == "b") break;
  }
  // The root counts as a component, so "/", "a" and "b" make three.
  EXPECT_EQ(seen, 3);
}

TEST(Split, ComponentsAreViewsIntoThePath) {
  const std::string path = "/ab/cd";
  for (std::string_view part : split(path)) {
    // The root is a view of a static constant rather than of `path`, so the bounds below would not
    // hold for it.
    if (part == "/") continue;
    EXPECT_GE(part.data(), path.data());
    EXPECT_LE(part.data() + part.size(), path.data() + path.size());
  }
}

TEST(Normalize, Table) {
  struct Case {
    int line;
    std::string_view path;
    std::string_view want;
  };
  // The rows with ".." separate three outcomes: it cancels a name ("a/b/.." gives "a"), stays at
  // the start ("a/../.." gives ".."), or stays after a root ("/a/../.." gives "/..").
  const Case cases[] = {
      {__LINE__, "", "."},
      {__LINE__, ".", "."},
      {__LINE__, "./", "."},
      {__LINE__, "/", "/"},
      {__LINE__, "//", "//"},
      {__LINE__, "///", "/"},
      {__LINE__, "////", "/"},
      {__LINE__, "a/", "a"},
      {__LINE__, "./x", "x"},
      {__LINE__, "x/.", "x"},
      {__LINE__, "a//b", "a/b"},
      {__LINE__, "a/b/..", "a"},
      {__LINE__, "a/..", "."},
      {__LINE__, "a/../..", ".."},
      {__LINE__, "a/../../b", "../b"},
      {__LINE__, "../../a", "../../a"},
      {__LINE__, "/..", "/.."},
      {__LINE__, "/../a", "/../a"},
      {__LINE__, "/a/..", "/"},
      {__LINE__, "/a/../..", "/.."},
      {__LINE__, "//..", "//.."},
      {__LINE__, "//a/..", "//"},
      {__LINE__, "//a", "//a"},
      {__LINE__, "///a/b", "/a/b"},
      {__LINE__, "a/b/../c/./d/", "a/c/d"},
      {__LINE__, "...", "..."},
      {__LINE__, "a/.../b", "a/.../b"},
      {__LINE__, "/../../a", "/../../a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(normalize(c.path), c.want);
  }
}

TEST(Join, Table) {
  struct Case {
    int line;
    std::string_view first;
    std::string_view second;
    std::string_view want;
  };
  // In the row "/a" with "../../b", the first ".." cancels "a" and the second has just the root
  // before it, so it is kept and the result is "/../b".
  const Case cases[] = {
      {__LINE__, "a", "b", "a/b"},
      {__LINE__, ".", "a", "a"},
      {__LINE__, "", "a", "a"},
      {__LINE__, "a", ".", "a"},
      {__LINE__, "a", "", "a"},
      {__LINE__, "a", "./", "a"},
      {__LINE__, "a/", "b/", "a/b"},
      {__LINE__, "/a", "/b", "/b"},
      {__LINE__, "a/b", "//c", "//c"},
      {__LINE__, "/", "a", "/a"},
      {__LINE__, "//", "a", "//a"},
      {__LINE__, "/", "/", "/"},
      {__LINE__, "/", "..", "/.."},
      {__LINE__, "a", "../b", "b"},
      {__LINE__, "a", "../../b", "../b"},
      {__LINE__, "/a", "../../b", "/../b"},
      {__LINE__, "/a/b", "c/../d", "/a/b/d"},
      {__LINE__, "..", "..", "../.."},
      {__LINE__, "", "", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(join(c.first, c.second), c.want);
  }
}

TEST(Parts, DirnameBasenameStemExt) {
  struct Case {
    int line;
    std::string_view path;
    std::string_view dirname, basename, stem, ext;
  };
  // Stem and extension look for the last dot of the whole path, so in "a/b.c/d" the dot of a
  // directory name splits it into "a/b" and ".c/d". The rows "a/" and "a//" differ in basename
  // because a single trailing slash is dropped.
  const Case cases[] = {
      {__LINE__, "", ".", "", "", ""},
      {__LINE__, ".", ".", ".", "", "."},
      {__LINE__, "..", ".", "..", ".", "."},
      {__LINE__, "/", "/", "", "/", ""},
      {__LINE__, "//", "//", "", "//", ""},
      {__LINE__, "///", "/", "", "///", ""},
      {__LINE__, "////", "/", "", "////", ""},
      {__LINE__, "a", ".", "a", "a", ""},
      {__LINE__, "a/", "a", "a", "a/", ""},
      {__LINE__, "a//", "a", "", "a//", ""},
      {__LINE__, "/a", "/", "a", "/a", ""},
      {__LINE__, "//a", "//", "a", "//a", ""},
      {__LINE__, "///a", "/", "a", "///a", ""},
      {__LINE__, "////a", "/", "a", "////a", ""},
      {__LINE__, "a/b", "a", "b", "a/b", ""},
      {__LINE__, "a/b/", "a/b", "b", "a/b/", ""},
      {__LINE__, "a//b", "a", "b", "a//b", ""},
      {__LINE__, "a.txt", ".", "a.txt", "a", ".txt"},
      {__LINE__, "a.b.c", ".", "a.b.c", "a.b", ".c"},
      {__LINE__, ".bashrc", ".", ".bashrc", "", ".bashrc"},
      {__LINE__, "a.", ".", "a.", "a", "."},
      {__LINE__, "/x/y.tar.gz", "/x", "y.tar.gz", "/x/y.tar", ".gz"},
      {__LINE__, "a/b.c/d", "a/b.c", "d", "a/b", ".c/d"},
      {__LINE__, "./x", ".", "x", "", "./x"},
      {__LINE__, "//a/b", "//a", "b", "//a/b", ""},
      {__LINE__, "/////a", "/", "a", "/////a", ""},
      {__LINE__, "a.b/c", "a.b", "c", "a", ".b/c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(dirname(c.path), c.dirname);
    EXPECT_EQ(basename(c.path), c.basename);
    EXPECT_EQ(stem(c.path), c.stem);
    EXPECT_EQ(ext(c.path), c.ext);
    // Whatever the split, the two halves must add up to the input, with no byte lost or repeated.
    EXPECT_EQ(std::string(stem(c.path)) + std::string(ext(c.path)), c.path);
  }
}

TEST(Relative, AbsoluteArguments) {
  struct Case {
    int line;
    std::string_view base;
    std::string_view target;
    std::string_view want;
  };
  // "/a/b" to "/a/bc" gives "../bc" because whole components are compared, not characters. In the
  // row with "/a/./b/" both sides are normalised first, to "/a/b" and "/a/b/d", which leaves "d".
  const Case cases[] = {
      {__LINE__, "/a/b", "/a/b", "."},           {__LINE__, "/a/b", "/a/b/c", "c"},
      {__LINE__, "/a/b/c", "/a", "../.."},       {__LINE__, "/a", "/b", "../b"},
      {__LINE__, "/a/b", "/c/d", "../../c/d"},   {__LINE__, "/", "/a", "a"},
      {__LINE__, "/a/./b/", "/a/b/c/../d", "d"}, {__LINE__, "/a/b", "/a/bc", "../bc"},
      {__LINE__, "/a/b/c", "/a/x", "../../x"},   {__LINE__, "/a", "/", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(relative(c.base, c.target), c.want);
  }
}

// Changes into a fresh temporary directory for one test and goes back.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saved before the fixture moves, because TearDown returns here.
    old_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "path_test.XXXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // The canonical form matches what getcwd reports even when the temporary directory is reached
    // through a symbolic link; the tests build their expected paths from it.
    dir_ = std::filesystem::canonical(tmpl).string();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process does not stay in a removed one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path old_;
  std::string dir_;
};

TEST_F(InTempDir, ResolveJoinsRelativePathsToTheWorkingDirectory) {
  // The empty path normalises to ".", and joining that to the working directory gives the
  // directory back.
  EXPECT_EQ(resolve(""), dir_);
  EXPECT_EQ(resolve("."), dir_);
  EXPECT_EQ(resolve("x/../y/"), dir_ + "/y");
  EXPECT_EQ(resolve("/p//q/"), "/p/q");
  EXPECT_EQ(resolve("/.."), "/..");
}

TEST_F(InTempDir, RelativeResolvesBothSides) {
  EXPECT_EQ(relative(".", dir_ + "/a/b"), "a/b");
  // Neither "a" nor "a/b" is created: the answer comes from the text of the paths alone.
  EXPECT_EQ(relative("a/b", "."), "../..");
  EXPECT_EQ(relative(dir_, "c"), "c");
}

TEST_F(InTempDir, ResolveRaisesWhenTheWorkingDirectoryCannotBeRead) {
  const std::string gone = dir_ + "/gone";
  ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
  // The process enters the directory and then removes it, which Unix permits for an empty one;
  // from then on getcwd fails. TearDown still works because it goes back to a saved absolute path.
  std::filesystem::current_path(gone);
  ASSERT_EQ(::rmdir(gone.c_str()), 0);
  // An absolute path is normalised without asking for the working directory, so it still resolves
  // here.
  EXPECT_EQ(resolve("/abs/x"), "/abs/x");
  try {
    resolve("rel");
    FAIL() << "no error";
  } catch (const core::Failure& e) {
    EXPECT_EQ(e.message(), "failed to get current working directory");
  }
  // The absolute base resolves, and the failure comes from the relative target.
  EXPECT_THROW(relative("/a", "rel"), core::Failure);
}

TEST(Slices, GiveTheSameResultsAsTheirOwnText) {
  const std::string text = "xx/a/b/../c.d/e.f//yy";
  const std::string_view whole(text);
  // The slice ends before "yy" and has no NUL at its end, so a function that read past the view's
  // length would give a different result from the one for `own`.
  const std::string_view slice = whole.substr(2, 17);  // "/a/b/../c.d/e.f//"
  const std::string own(slice);
  EXPECT_EQ(normalize(slice), normalize(own));
  EXPECT_EQ(normalize(slice), "/a/c.d/e.f");
  EXPECT_EQ(dirname(slice), dirname(own));
  EXPECT_EQ(basename(slice), basename(own));
  EXPECT_EQ(stem(slice), stem(own));
  EXPECT_EQ(ext(slice), ext(own));
  // Offset 4 is the slash between the two pieces, so this joins "/a/b" with "../c.d/e.f//".
  EXPECT_EQ(join(slice.substr(0, 4), slice.substr(5)), join(own.substr(0, 4), own.substr(5)));
  EXPECT_EQ(components(slice), components(own));
}

TEST(Parts, ViewsBorrowFromTheArgument) {
  const std::string path = "/x/y.tar.gz";
  const std::string_view base = basename(path);
  // In "/x/y.tar.gz" the name starts at offset 3 and the last dot is at offset 8. Comparing
  // pointers shows that no copy was made.
  EXPECT_EQ(base.data(), path.data() + 3);
  EXPECT_EQ(ext(path).data(), path.data() + 8);
}

TEST(IsAbsolute, FirstCharacterIsASlash) {
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("//x"));
}

TEST(PushNormalizedPart, DotDotNeverRemovesARootOrAnotherDotDot) {
  struct Case {
    int line;
    Parts parts;
    std::string want;
  };
  // `want` is the text after ".." has been folded in and the list joined. From "a" the list
  // becomes empty, which is written as "."; from "/" and ".." it grows to "/../..".
  const Case cases[] = {
      {__LINE__, {}, ".."},
      {__LINE__, {"/"}, "/.."},
      {__LINE__, {"//"}, "//.."},
      {__LINE__, {".."}, "../.."},
      {__LINE__, {"a"}, "."},
      {__LINE__, {"/", "a"}, "/"},
      {__LINE__, {"/", ".."}, "/../.."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The table is const and the fold changes its list in place, so each row works on a copy.
    Parts parts = c.parts;
    push_normalized_part(parts, "..");
    EXPECT_EQ(join_parts(parts), c.want);
  }
}

}  // namespace
}  // namespace tavik::internal::path
