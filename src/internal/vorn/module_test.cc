/*
 * Checks description parsing, the directory walk, package lookup and file iteration against real
 * temporary trees. Coroutines are driven by run_loop and hand their results back through locals
 * captured by reference. failure_of turns the expected exceptions into words, so one table column
 * can hold both success and failure. The Walk fixture builds its tree before each test; tests that
 * need another description overwrite vorn.mod.json before loading, because that is when the source
 * directory is fixed.
 */
#include "internal/vorn/module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "async/os_error/os_error.h"
#include "core/error.h"
#include "core/json/parse_error.h"
#include "core/utf8.h"
#include "internal/fsx/stat.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::vorn {
namespace {

using tavik_testing::run_loop;
using tavik_testing::TempTree;

// What a call raised, as one comparable word.
template <class F>
std::string failure_of(F body) {
  // Stays "none" when the body finishes; an exception of a type not caught below leaves the
  // coroutine instead of becoming a word.
  std::string got = "none";
  run_loop([&]() -> Async<void> {
    try {
      co_await body();
    } catch (const core::Failure& e) {
      got = "Failure: " + e.message();
    } catch (const core::json::ParseError&) {
      got = "ParseError";
    } catch (const async::OSError&) {
      got = "OSError";
    } catch (const core::utf8::Malformed&) {
      got = "Malformed";
    }
  });
  return got;
}

// Exceptions are not translated here, so tests that expect a failing load go through failure_of.
std::shared_ptr<Module> load(const std::string& path) {
  std::shared_ptr<Module> module;
  run_loop([&]() -> Async<void> { module = co_await Module::load(path); });
  return module;
}

// Takes a non-const module because packages() hands out shared ownership of it.
std::vector<std::string> package_names(Module& module) {
  std::vector<std::string> names;
  for (const PackageView& view : module.packages()) names.push_back(view.name);
  return names;
}

std::vector<std::string> file_paths(const FileSequence& files) {
  std::vector<std::string> paths;
  for (const std::shared_ptr<File>& f : files) paths.push_back(f->path());
  return paths;
}

TEST(ModuleFile, Fields) {
  struct Case {
    // Filled with __LINE__ in each row, so the trace of a failed check points at the row and not
    // at the shared loop.
    int line;
    std::string text;
    std::string version;
    std::string description;
    std::string source;  // relative to the tree, or absolute; "" for the module itself
    std::string failure;
  };
  const std::string invalid = "Failure: Invalid vorn.mod.json: expected object with 'name'.";
  // Optional fields of the wrong type fall back to their defaults, while a wrong "name" fails. The
  // two missing sources differ on purpose: "/no/such/dir" is absolute and accepted unchecked,
  // whereas "missing" is relative and has to resolve. "link" is relative too, so it comes out as
  // the directory it points to.
  const Case cases[] = {
      {__LINE__, R"({"name":"m"})", "0.1.0", "", "", "none"},
      {__LINE__, R"({"name":"m","version":"2.0","description":"d","x":1})", "2.0", "d", "", "none"},
      {__LINE__, R"({"name":"m","version":2,"description":[]})", "0.1.0", "", "", "none"},
      {__LINE__, R"({"name":"m","source":"real-src"})", "0.1.0", "", "real-src", "none"},
      {__LINE__, R"({"name":"m","source":"link"})", "0.1.0", "", "real-src", "none"},
      {__LINE__, R"({"name":"m","source":""})", "0.1.0", "", "", "none"},
      {__LINE__, R"({"name":"m","source":7})", "0.1.0", "", "", "none"},
      {__LINE__, R"({"name":"m","source":"/no/such/dir"})", "0.1.0", "", "/no/such/dir", "none"},
      {__LINE__, R"({"name":"m","source":"missing"})", "", "", "", "OSError"},
      {__LINE__, R"({"name":3})", "", "", "", invalid},
      {__LINE__, R"({"version":"1"})", "", "", "", invalid},
      {__LINE__, R"(["name"])", "", "", "", invalid},
      {__LINE__, R"({"name":)", "", "", "", "ParseError"},
      {__LINE__, "", "", "", "", "ParseError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // A new tree for each row keeps one row's description from reaching the next.
    TempTree tree("module-test");
    tree.write("vorn.mod.json", c.text);
    tree.mkdir("real-src");
    tree.symlink("real-src", "link");
    std::shared_ptr<Module> module;
    // The trailing "/./" makes the path differ from the resolved one, so the path() check below
    // also proves that create resolves its argument.
    EXPECT_EQ(
        failure_of([&]() -> Async<void> { module = co_await Module::create(tree.path() + "/./"); }),
        c.failure);
    // Rows that expect a failure leave the other columns blank and stop here. Testing the pointer
    // as well avoids dereferencing null when a row that should succeed did not.
    if (c.failure != "none" || !module) continue;
    EXPECT_EQ(module->path(), tree.path());
    EXPECT_EQ(module->name(), "m");
    EXPECT_EQ(module->version(), c.version);
    EXPECT_EQ(module->description(), c.description);
    // Turns the column into a full path: "" is the tree itself, a leading "/" is taken literally,
    // and "real-src" is placed under the tree.
    const std::string source = c.source.empty()     ? tree.path()
                               : c.source[0] == '/' ? c.source
                                                    : tree.path(c.source);
    EXPECT_EQ(module->source(), source);
    // create does not walk, so packages() is empty whatever the source holds.
    EXPECT_TRUE(module->packages().empty());
  }
}

// First the directory itself is absent, then it exists without a vorn.mod.json; both end as the
// same error.
TEST(ModuleFile, AMissingDirectoryOrFileFails) {
  TempTree tree("module-test");
  EXPECT_EQ(failure_of([&]() -> Async<void> { co_await Module::create(tree.path("none")); }),
            "OSError");
  EXPECT_EQ(failure_of([&]() -> Async<void> { co_await Module::create(tree.path()); }), "OSError");
}

TEST(PackageFile, Fields) {
  struct Case {
    int line;
    std::string text;
    std::vector<Import> import;
    std::vector<Import> test_import;
    std::vector<Import> wbtest_import;
    bool is_main;
  };
  // An import object without an alias is not a valid form, so it also discards the valid "a"
  // beside it. In the rows with both spellings, "is_main":false overrides "is-main":true, but
  // "is_main":"no" is not a boolean and leaves the earlier true standing.
  const Case cases[] = {
      {__LINE__, "", {}, {}, {}, false},
      {__LINE__, "not json", {}, {}, {}, false},
      {__LINE__, R"(["import"])", {}, {}, {}, false},
      {__LINE__,
       R"({"import":["a",{"path":"b","alias":"c","x":1}]})",
       {{"a", std::nullopt}, {"b", "c"}},
       {},
       {},
       false},
      {__LINE__, R"({"import":["a",{"path":"b"}]})", {}, {}, {}, false},
      {__LINE__, R"({"import":["a",{"path":1,"alias":"c"}]})", {}, {}, {}, false},
      {__LINE__, R"({"import":"a"})", {}, {}, {}, false},
      {__LINE__,
       R"({"test-import":["t"],"wbtest-import":[{"alias":"w","path":"v"}]})",
       {},
       {{"t", std::nullopt}},
       {{"v", "w"}},
       false},
      {__LINE__, R"({"is-main":true,"is_main":false})", {}, {}, {}, false},
      {__LINE__, R"({"is-main":true,"is_main":"no"})", {}, {}, {}, true},
      {__LINE__, R"({"is-main":"yes"})", {}, {}, {}, false},
      {__LINE__, R"({"is_main":true})", {}, {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TempTree tree("package-test");
    tree.write("vorn.pkg.json", c.text);
    std::shared_ptr<Package> pkg;
    // The name is passed in and stored unchanged; create does not derive it from the directory.
    run_loop([&]() -> Async<void> { pkg = co_await Package::create(tree.path(), "m/p"); });
    EXPECT_EQ(pkg->name(), "m/p");
    EXPECT_EQ(pkg->path(), tree.path());
    EXPECT_EQ(pkg->import(), c.import);
    EXPECT_EQ(pkg->test_import(), c.test_import);
    EXPECT_EQ(pkg->wbtest_import(), c.wbtest_import);
    EXPECT_EQ(pkg->is_main(), c.is_main);
    // Nothing writes to the tree after create, so a new query still sees the same time.
    EXPECT_EQ(pkg->mtime(), fsx::stat(tree.path()).mtime());
    EXPECT_EQ(pkg->file_count(), 0u);
  }
}

// An absent file is an error, unlike the empty one in the table above, which gives defaults.
TEST(PackageFile, AMissingDescriptionFails) {
  TempTree tree("package-test");
  EXPECT_EQ(failure_of([&]() -> Async<void> { co_await Package::create(tree.path(), "p"); }),
            "OSError");
}

TEST(Import, FromJson) {
  try {
    // The object lacks an alias, so decoding fails; index(3) stands for a position in some array
    // and must come back as "/3".
    Import::from_json(core::json::Json::parse(R"({"path":"a"})"), core::json::JsonPath().index(3));
    FAIL() << "no failure";
  } catch (const core::json::JsonDecodeError& e) {
    EXPECT_EQ(e.message(), "Invalid Import");
    EXPECT_EQ(e.path().to_pointer(), "/3");
  }
}

// The tree of the walk: packages, files that are and are not sources, links, skipped places.
class Walk : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.write("m/vorn.mod.json", R"({"name":"tools"})");
    tree_.write("m/vorn.pkg.json", "{}");
    tree_.write("m/main.trw", "///|\nfn main");
    tree_.write("m/readme.md", "");
    tree_.write("m/lib/vorn.pkg.json", "");
    tree_.write("m/lib/b.trw", "b");
    tree_.write("m/lib/a.trw.md", "a");
    // This name and the next contain ".trw" but do not end in an accepted suffix, so neither is a
    // source.
    tree_.write("m/lib/c.trwi", "");
    tree_.write("m/lib/d.trw.bak", "");
    // A directory with a source-like name: it is walked, not read as a file, and inner.trw is
    // dropped because its directory has no package description.
    tree_.write("m/lib/x.trw/inner.trw", "");
    tree_.write("m/lib/fmt/vorn.pkg.json", "");
    tree_.write("m/lib/fmt/f.trw", "f");
    // plain is not a package, so p.trw is ignored, yet the walk still goes through it and finds
    // deep below.
    tree_.write("m/lib/plain/p.trw", "");
    tree_.write("m/lib/plain/deep/vorn.pkg.json", "");
    tree_.write("m/lib/plain/deep/d.trw", "d");
    tree_.write("m/lib/.vornagent/vorn.pkg.json", "");
    tree_.write("m/lib/.vornagent/s.trw", "");
    tree_.write("m/.vornagent/vorn.pkg.json", "");
    tree_.write("m/nested/vorn.mod.json", R"({"name":"other"})");
    tree_.write("m/nested/vorn.pkg.json", "");
    tree_.write("m/nested/n.trw", "");
    // Makes vorn.mod.json a directory. The walk looks for a regular file of that name, so
    // notnested is not taken for another module.
    tree_.write("m/notnested/vorn.mod.json/keep", "");
    tree_.write("m/notnested/vorn.pkg.json", "");
    tree_.write("m/notnested/k.trw", "k");
    // A leading dot alone does not exclude a directory.
    tree_.write("m/.hidden/vorn.pkg.json", "");
    tree_.write("m/.hidden/h.trw", "h");
    tree_.symlink("lib", "m/linkdir");
    tree_.symlink("b.trw", "m/lib/link.trw");
  }
  std::string m(const std::string& relative) const { return tree_.path("m/" + relative); }

  TempTree tree_{"walk-test"};
};

TEST_F(Walk, PackagesAndFilesInWalkOrder) {
  const std::shared_ptr<Module> module = load(tree_.path("m"));
  // Parents precede their children because a package is registered before the walk descends.
  // Siblings follow the directory listing, which load_pkg does not sort; here shorter names come
  // first, so .hidden precedes notnested although it was written later.
  EXPECT_EQ(package_names(*module),
            (std::vector<std::string>{"tools", "tools/lib", "tools/lib/fmt", "tools/lib/plain/deep",
                                      "tools/.hidden", "tools/notnested"}));
  EXPECT_EQ(file_paths(module->files()),
            (std::vector<std::string>{m("main.trw"), m("lib/b.trw"), m("lib/a.trw.md"),
                                      m("lib/fmt/f.trw"), m("lib/plain/deep/d.trw"),
                                      m(".hidden/h.trw"), m("notnested/k.trw")}));
  EXPECT_EQ(module->package("tools")->path(), tree_.path("m"));
  EXPECT_EQ(module->package("tools/lib/fmt")->path(), m("lib/fmt"));
  const std::shared_ptr<File> main = module->package("tools")->file(m("main.trw"));
  // Stops the test before the null pointer would be dereferenced below.
  ASSERT_TRUE(main);
  EXPECT_EQ(main->content(), "///|\nfn main");
  EXPECT_NE(main->mtime(), 0);
  // Index 1 is "tools/lib", the second package registered.
  EXPECT_EQ(file_paths(module->packages()[1].files()),
            (std::vector<std::string>{m("lib/b.trw"), m("lib/a.trw.md")}));
  EXPECT_EQ(module->packages()[1].package(), module->package("tools/lib"));
}

TEST_F(Walk, ASourceDirectoryNamesPackagesRelativeToIt) {
  // With lib as the root, lib itself becomes "tools" and lib/fmt becomes "tools/fmt"; the package
  // in m lies above the root and is not visited.
  tree_.write("m/vorn.mod.json", R"({"name":"tools","source":"lib"})");
  const std::shared_ptr<Module> module = load(tree_.path("m"));
  EXPECT_EQ(package_names(*module),
            (std::vector<std::string>{"tools", "tools/fmt", "tools/plain/deep"}));
}

TEST_F(Walk, ASourceThatIsANestedModuleGivesNoPackages) {
  // The module-file check applies to the starting directory too: nested has its own description
  // and is not this module's path, so the walk returns at once.
  tree_.write("m/vorn.mod.json", R"({"name":"tools","source":"nested"})");
  EXPECT_TRUE(load(tree_.path("m"))->packages().empty());
}

TEST_F(Walk, AnAbsentAbsoluteSourceGivesNoPackages) {
  // Has to be absolute, since a relative missing source would already fail in create. The walk
  // then ends at its existence check.
  tree_.write("m/vorn.mod.json", R"({"name":"tools","source":")" + m("gone") + R"("})");
  EXPECT_TRUE(load(tree_.path("m"))->packages().empty());
}

TEST_F(Walk, ASourceBehindALinkIsWalkedThroughItsRealPath) {
  // The link sits beside m and points at m/lib, so the source as written and its real path differ.
  const std::string link = tree_.symlink(m("lib"), "lib-link");
  tree_.write("m/vorn.mod.json", R"({"name":"tools","source":")" + link + R"("})");
  const std::shared_ptr<Module> module = load(tree_.path("m"));
  EXPECT_EQ(module->source(), link);
  EXPECT_EQ(package_names(*module),
            (std::vector<std::string>{"tools", "tools/fmt", "tools/plain/deep"}));
  // The lookup names packages from the source as written, and so makes a second one.
  std::shared_ptr<Package> found;
  run_loop([&]() -> Async<void> { found = co_await module->locate_package(link + "/b.trw"); });
  // The directory of link/b.trw equals the source text, so the relative path is "." and the
  // registered package is found.
  EXPECT_EQ(found, module->package("tools"));
  run_loop([&]() -> Async<void> { found = co_await module->locate_package(m("lib/fmt/f.trw")); });
  // Going from lib-link to m/lib/fmt by text alone gives "../m/lib/fmt", a name the walk never
  // registered, so a new package is created.
  EXPECT_EQ(found->name(), "tools/../m/lib/fmt");
  EXPECT_EQ(found->file_count(), 0u);
}

TEST_F(Walk, ASourceFileThatIsNotUtf8FailsTheLoad) {
  // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
  tree_.write("m/lib/bad.trw", "\xC3\x28");
  EXPECT_EQ(failure_of([&]() -> Async<void> { co_await Module::load(tree_.path("m")); }),
            "Malformed");
}

TEST_F(Walk, LocatePackage) {
  const std::shared_ptr<Module> module = load(tree_.path("m"));
  std::shared_ptr<Package> pkg;
  run_loop([&]() -> Async<void> { pkg = co_await module->locate_package(m("lib/b.trw")); });
  EXPECT_EQ(pkg, module->package("tools/lib"));
  run_loop([&]() -> Async<void> { pkg = co_await module->locate_package(m("main.trw")); });
  EXPECT_EQ(pkg, module->package("tools"));
  // Inside a nested module: loaded and registered, without files.
  run_loop([&]() -> Async<void> { pkg = co_await module->locate_package(m("nested/n.trw")); });
  EXPECT_EQ(pkg->name(), "tools/nested");
  EXPECT_EQ(pkg->path(), m("nested"));
  EXPECT_EQ(pkg->file_count(), 0u);
  EXPECT_EQ(module->package("tools/nested"), pkg);
  // Six packages from the walk and the one just registered.
  EXPECT_EQ(module->packages().size(), 7u);
  // plain has no package description, so creation throws before anything is registered.
  EXPECT_EQ(
      failure_of([&]() -> Async<void> { co_await module->locate_package(m("lib/plain/p.trw")); }),
      "OSError");
}

TEST_F(Walk, AScanAgainKeepsKnownFilesAndReplacesPackagesInPlace) {
  const std::shared_ptr<Module> module = load(tree_.path("m"));
  // Holding the file itself keeps it alive when the second scan replaces the package object that
  // listed it.
  const std::shared_ptr<File> b = module->package("tools/lib")->file(m("lib/b.trw"));
  // Each scan starts with an empty visited set; a kept one would make the walk stop at the source
  // directory.
  run_loop([&]() -> Async<void> { co_await module->scan(); });
  EXPECT_EQ(package_names(*module)[1], "tools/lib");
  EXPECT_EQ(module->package("tools/lib")->file(m("lib/b.trw"))->content(), "b");
  EXPECT_EQ(b->content(), "b");
}

TEST(ModuleFiles, FilesAddedToALaterPackageDuringTheWalkAreSeen) {
  TempTree tree("files-test");
  tree.write("m/vorn.mod.json", R"({"name":"m"})");
  tree.write("m/a/vorn.pkg.json", "");
  tree.write("m/a/one.trw", "");
  tree.write("m/b/vorn.pkg.json", "");
  tree.write("m/b/two.trw", "");
  const std::shared_ptr<Module> module = load(tree.path("m"));
  // Written after the load, so the file is on disk but not yet in any package.
  const std::string late = tree.write("m/b/three.trw", "");
  std::vector<std::string> seen;
  run_loop([&]() -> Async<void> {
    for (const std::shared_ptr<File>& f : module->files()) {
      seen.push_back(f->path());
      // Runs once, while the iterator is still in package a. The sequence already holds b, but its
      // file count is read only on arrival, so three.trw follows two.trw.
      if (seen.size() == 1) co_await module->package("m/b")->add_file(late);
    }
  });
  EXPECT_EQ(seen,
            (std::vector<std::string>{tree.path("m/a/one.trw"), tree.path("m/b/two.trw"), late}));
}

}  // namespace
}  // namespace tavik::internal::vorn
