/*
 * Tests the patch check from its derived names and JSON text up to a whole run against a fake
 * toolchain, which records the arguments and directory of each run. The fixture builds a small
 * module and points TMPDIR into its own tree, so a test can see whether a temporary directory was
 * left behind. The checks cover which diagnostics come back, the exact command line, the unchanged
 * project, and cleanup after failures.
 */
#include "internal/vorn/patch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "async/os_error/os_error.h"
#include "core/json/write.h"
#include "internal/vorn/module.h"
#include "testing/fake_toolchain/fake_toolchain.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::internal::vorn {
namespace {

using tavik_testing::fake_toolchain_runs;
using tavik_testing::FakeToolchainRun;
using tavik_testing::run_loop;
using tavik_testing::ScopedEnv;
using tavik_testing::TempTree;
using Args = std::vector<std::string>;

TEST(PatchNames, FromTheStemOfTheSourcePath) {
  struct Case {
    int line;
    std::string path;
    std::int64_t index;
    std::string patch_file;
    std::string generated;
  };
  // Only what follows the last "." is cut, wherever that dot stands. "/w/p.old/file" therefore has
  // the stem "/w/p", and "/w/x_test.d/file" counts as a test file because its stem is "/w/x_test".
  // In "lib_test.trw.md" the stem ends in ".trw", so the plain patch name applies.
  const Case cases[] = {
      {__LINE__, "/w/p/src/lib.trw", 0, "patch.json", "patch--w-p-src-lib-replace-0.patch.json"},
      {__LINE__, "/w/p/src/lib_test.trw", 3, "patch_test.json",
       "patch--w-p-src-lib_test-replace-3.patch_test.json"},
      {__LINE__, "/w/p/src/lib_wbtest.trw", 12, "patch_wbtest.json",
       "patch--w-p-src-lib_wbtest-replace-12.patch_wbtest.json"},
      {__LINE__, "/w/p/src/lib_test.trw.md", 1, "patch.json",
       "patch--w-p-src-lib_test.trw-replace-1.patch.json"},
      {__LINE__, "noext", 2, "patch.json", "patch-noext-replace-2.patch.json"},
      {__LINE__, "/w/p.old/file", 1, "patch.json", "patch--w-p-replace-1.patch.json"},
      {__LINE__, "/w/x_test.d/file", 1, "patch_test.json",
       "patch--w-x_test-replace-1.patch_test.json"},
      {__LINE__, "a_wbtest_test.trw", 1, "patch_test.json",
       "patch-a_wbtest_test-replace-1.patch_test.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(patch_file_name(c.path), c.patch_file);
    EXPECT_EQ(generated_file_name(c.path, c.index), c.generated);
  }
}

// In the raw strings "\n" and "\"" are JSON escapes of two characters each, which is how content
// with a line feed still fits on one line.
TEST(PatchFile, OneCompactLineInItsKeyOrder) {
  const Patch patch{{{"/w/p/src/lib.trw", 3}}, {{"///|\nfn \"x\"", "n.patch.json"}}};
  EXPECT_EQ(core::json::write(patch.to_json()),
            R"({"drops":[{"file":"/w/p/src/lib.trw","index":3}],)"
            R"("patches":[{"content":"///|\nfn \"x\"","name":"n.patch.json"}]})");
}

// The order of the members matters: `tmp_` is made inside `tree_`, and `tmpdir_` takes its value
// from `tmp_`.
class CheckPatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recorded runs outlive a single test, so they are cleared on both sides for the exact run
    // counts below to hold.
    tavik_testing::clear_fake_toolchain_runs();
    tree_.write("m/vorn.mod.json", R"({"name":"m"})");
    tree_.write("m/lib/vorn.pkg.json", "");
    source_ = tree_.write("m/lib/a.trw", "///|\nfn a @warning\n///|\nfn b @error\n");
    // A warning in a second file of the package gives the filter something to leave out.
    tree_.write("m/lib/other.trw", "@warning\n");
    run_loop([&]() -> Async<void> { module_ = co_await Module::load(tree_.path("m")); });
    file_ = module_->package("m/lib")->file(source_);
  }
  void TearDown() override { tavik_testing::clear_fake_toolchain_runs(); }

  TempTree tree_{"patch-test"};
  const std::string tmp_ = tree_.mkdir("tmp");
  ScopedEnv tmpdir_{"TMPDIR", tmp_};
  std::string source_;
  std::shared_ptr<Module> module_;
  std::shared_ptr<File> file_;
};

TEST_F(CheckPatch, ReportsTheAddedFileUnderTheSourcePath) {
  Diagnostics found;
  run_loop([&]() -> Async<void> {
    // Position 1 is the second marked segment, `fn b @error`; the empty segment before the first
    // marker is not among these views.
    found = co_await module_->check_patch_replace(file_->segments()[1],
                                                  "///|\nfn b @warning\n  @error");
  });
  // The dropped segment's error and the other files' warnings are not reported.
  ASSERT_EQ(found.length(), 2u);
  EXPECT_EQ(
      found[0],
      (Diagnostic{diagnostics::Level::Warning, {source_, {2, 6}, {2, 14}}, "unused value", 1001}));
  EXPECT_EQ(
      found[1],
      (Diagnostic{diagnostics::Level::Error, {source_, {3, 3}, {3, 9}}, "type mismatch", 2001}));
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 1u);
  const Args& argv = runs[0].argv;
  ASSERT_EQ(argv.size(), 11u);
  // The directory's name is made at run time, so it is read from the value after "--target-dir"
  // and used to build the expected arguments.
  const std::string dir = argv[8];
  EXPECT_TRUE(dir.starts_with(tmp_ + "/vorn-check-patch-")) << dir;
  // The made name is as long as its template; the extra 1 is the slash.
  EXPECT_EQ(dir.size(), tmp_.size() + 1 + std::string(kCheckPatchTemplate).size());
  EXPECT_EQ(argv, (Args{"vorn", "check", "--output-json", "--package-path", tree_.path("m/lib"),
                        "--patch-file", dir + "/patch.json", "--target-dir", dir, "--directory",
                        module_->path()}));
  EXPECT_EQ(runs[0].cwd, module_->path());
  // The build wrote into its target directory; all of it is gone.
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  // Nothing of the project changed and nothing was filed.
  EXPECT_EQ(tree_.read("m/lib/a.trw"), "///|\nfn a @warning\n///|\nfn b @error\n");
  // The check hands its diagnostics to the caller and stores none on the file's segments.
  for (const SegmentView& s : file_->segments()) EXPECT_TRUE(s.diagnostics().is_empty());
}

TEST_F(CheckPatch, ACleanReplacementGivesNothing) {
  Diagnostics found;
  run_loop([&]() -> Async<void> {
    // `fn b @error` and other.trw still stand in the package, but neither belongs to the added
    // file.
    found = co_await module_->check_patch_replace(file_->segments()[0], "///|\nfn a");
  });
  EXPECT_TRUE(found.is_empty());
}

TEST_F(CheckPatch, ATestFileGetsTheTestPatchName) {
  const std::string test_file = tree_.write("m/lib/a_test.trw", "///|\nx");
  run_loop([&]() -> Async<void> {
    // The file is new to the loaded package and must be added before it can be looked up.
    co_await module_->package("m/lib")->add_file(test_file);
    co_await module_->check_patch_replace(module_->package("m/lib")->file(test_file)->segments()[0],
                                          "///|\ny");
  });
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 1u);
  // Argument 6 is the value that follows "--patch-file".
  EXPECT_TRUE(runs[0].argv[6].ends_with("/patch_test.json")) << runs[0].argv[6];
}

TEST_F(CheckPatch, FailuresLeaveNoTemporaryDirectory) {
  // A file outside any package: locating it fails.
  const std::shared_ptr<File> stray = File::create(tree_.path("m/stray/s.trw"));
  // The text is parsed in memory only, which is enough to give the file a segment to pass.
  stray->parse("///|\nx");
  int errors = 0;
  run_loop([&]() -> Async<void> {
    try {
      co_await module_->check_patch_replace(stray->segments()[0], "///|\ny");
    } catch (const async::OSError&) {
      ++errors;
    }
  });
  // The package is located inside the callback, when the temporary directory already exists, so an
  // empty `tmp_` shows that it was removed as the exception passed through.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  {
    // The build tool cannot be started.
    ScopedEnv path("PATH", tree_.mkdir("empty-bin"));
    // Here the patch file has already been written when starting `vorn` fails, so the directory to
    // remove is not empty.
    run_loop([&]() -> Async<void> {
      try {
        co_await module_->check_patch_replace(file_->segments()[0], "///|\ny");
      } catch (const async::OSError&) {
        ++errors;
      }
    });
  }
  // One error from each half; a call that wrongly succeeded would leave the count short.
  EXPECT_EQ(errors, 2);
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  EXPECT_TRUE(fake_toolchain_runs().empty());
}

}  // namespace
}  // namespace tavik::internal::vorn
