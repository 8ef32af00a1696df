#include "internal/vorn/runners.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "async/os_error/os_error.h"
#include "core/error.h"
#include "internal/pino/console_writer.h"
#include "internal/spawn/run.h"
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

// Clears the recorded runs on both sides of a test, so counts start at zero and no later test
// inherits these runs. Member order matters: `tmp_` needs `tree_`, and `tmpdir_` needs `tmp_`.
// Destruction goes the other way, so TMPDIR is restored before the tree goes.
class Runners : public ::testing::Test {
 protected:
  void SetUp() override { tavik_testing::clear_fake_toolchain_runs(); }

  void TearDown() override { tavik_testing::clear_fake_toolchain_runs(); }

  // Runs `body` in a loop with the process's working directory at `dir`.
  template <class F>
  void in_directory(const std::string& dir, F body) {
    // The working directory belongs to the whole process, so it is put back by a destructor, which
    // also runs when `body` throws. `before` is read when `back` is constructed, which has to come
    // ahead of the change below.
    struct Back {
      std::filesystem::path before = std::filesystem::current_path();
      ~Back() { std::filesystem::current_path(before); }
    } back;
    std::filesystem::current_path(dir);
    run_loop(body);
  }

  TempTree tree_{"runners-test"};
  // Temporary directories of the runs go where the test can look for them.
  const std::string tmp_ = tree_.mkdir("tmp");
  ScopedEnv tmpdir_{"TMPDIR", tmp_};
};

// Pins the order of the options and the resolving of the directory. The directory is made absolute
// and normalized against the working directory: from `w`, `./p/../p/` becomes `w/p` without a
// trailing slash, while an empty or absent one becomes `w` itself. The same path serves as the
// child's working directory. Package, patch and target are passed on exactly as given.
TEST_F(Runners, BuildCheckCommandLines) {
  struct Case {
    int line;
    std::optional<std::string> package, patch, target, directory;
    Args args;
    std::string cwd;
  };
  const std::string w = tree_.mkdir("w");
  const std::string p = tree_.mkdir("w/p");
  const Case cases[] = {
      {__LINE__, {}, {}, {}, p, {"check", "--output-json", "--directory", p}, p},
      {__LINE__,
       "P",
       "F",
       "T",
       p,
       {"check", "--output-json", "--package-path", "P", "--patch-file", "F", "--target-dir", "T",
        "--directory", p},
       p},
      {__LINE__,
       {},
       "F",
       {},
       p,
       {"check", "--output-json", "--patch-file", "F", "--directory", p},
       p},
      {__LINE__, {}, {}, {}, "p", {"check", "--output-json", "--directory", p}, p},
      {__LINE__, {}, {}, {}, "./p/../p/", {"check", "--output-json", "--directory", p}, p},
      {__LINE__, {}, {}, {}, "", {"check", "--output-json", "--directory", w}, w},
      {__LINE__, {}, {}, {}, std::nullopt, {"check", "--output-json", "--directory", w}, w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Without this the runs of earlier cases would add up and the count of one below would fail
    // from the second case on.
    tavik_testing::clear_fake_toolchain_runs();
    in_directory(w, [&]() -> Async<void> {
      try {
        const Diagnostics d = co_await check(c.package, c.patch, c.target, c.directory);
        EXPECT_TRUE(d.is_empty());
      } catch (const core::Failure&) {
        // The stand-in cannot use the made-up patch file and target directory; only the
        // command line counts here.
        EXPECT_TRUE(c.patch.has_value());
      }
    });
    const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
    ASSERT_EQ(runs.size(), 1u);
    // The recorded arguments begin with the program's name, which the table leaves out.
    Args expected = {"vorn"};
    expected.insert(expected.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(runs[0].argv, expected);
    EXPECT_EQ(runs[0].cwd, c.cwd);
  }
}

TEST_F(Runners, BothStreamsAreReadAndAStatusOfOneIsNoFailure) {
  const std::string a = tree_.write("m/a.trw", "x @warning\ny @error\n");
  Diagnostics d;
  run_loop([&]() -> Async<void> { d = co_await check({}, {}, {}, tree_.path("m")); });
  // The warning ends standard output without a line end, and the error opens standard error.
  ASSERT_EQ(d.length(), 2u);
  // Columns count from 1 and the end is exclusive: in `x @warning` the marker starts at column 3
  // and is 8 characters long, so it ends at 11. The 6 characters of `@error` give 3 to 9 in the
  // same way.
  EXPECT_EQ(d[0],
            (Diagnostic{diagnostics::Level::Warning, {a, {1, 3}, {1, 11}}, "unused value", 1001}));
  EXPECT_EQ(d[1],
            (Diagnostic{diagnostics::Level::Error, {a, {2, 3}, {2, 9}}, "type mismatch", 2001}));
}

// A check that ends with a failure status and gives no diagnostic checked nothing: a crashed
// compiler is a failure, not clean code.
TEST_F(Runners, AFailureStatusWithoutDiagnosticsIsAFailure) {
  const std::string m = tree_.mkdir("m");
  tree_.write("m/a.trw", "fn a() {}\n@crash\n");
  const std::string clean = tree_.mkdir("clean");
  const std::string missing = tree_.path("missing.trw");
  struct Case {
    int line;
    // Each case wraps its call in a function, so the coroutine is created only inside the loop
    // that awaits it. The captured paths are copies held by the case.
    std::function<Async<Diagnostics>()> check;
    std::string failure;  // the failure's message up to the reason given on standard error
  };
  const Case cases[] = {
      {__LINE__, [] { return check_syntax_of_string("fn a() {}\n@crash\n", "a.trw"); },
       "vornc failed with status 134:\nvornc: internal error: assertion failed\n"},
      {__LINE__, [m] { return check({}, {}, {}, m); },
       "vorn failed with status 134:\nvorn: internal error: assertion failed\n"},
      // Exits of its own, with only a reason on standard error.
      {__LINE__, [missing] { return check_syntax_of_file(missing); },
       "vornc failed with status 2:\nvornc: cannot read " + missing + ": "},
      {__LINE__, [clean, m] { return check({}, m + "/a.trw", {}, clean); },
       "vorn failed with status 3:\nvorn: bad patch file: "},
  };
  // A call that throws nothing leaves `failure` empty, which cannot start with the expected text,
  // so a missing failure is caught as well.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::string failure;
    run_loop([&]() -> Async<void> {
      try {
        co_await c.check();
      } catch (const core::Failure& e) {
        failure = e.message();
      }
    });
    // Only the beginning is compared, because the last two cases end in a reason whose wording the
    // table leaves open. The full message is printed on a mismatch.
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
}

// The streams are parsed as one text, so the last line of standard output must not run into the
// first of standard error. A line end is added only when the output is not empty and does not end
// in `\n`; `\r\n` already counts as ended. The addition does not depend on standard error: `a`
// with nothing after it still becomes `a\n`.
TEST(JoinedOutput, PutsALineEndBetweenFusedLines) {
  struct Case {
    int line;
    std::string out, err, joined;
  };
  const Case cases[] = {
      {__LINE__, "a", "b", "a\nb"},       {__LINE__, "a\n", "b", "a\nb"},
      {__LINE__, "a\r\n", "b", "a\r\nb"}, {__LINE__, "", "b", "b"},
      {__LINE__, "a", "", "a\n"},         {__LINE__, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    spawn::CompletedProcess run;
    run.stdout = c.out;
    run.stderr = c.err;
    EXPECT_EQ(joined_output(run), c.joined);
  }
}

// Follows diagnostics from the toolchain into the segments of a loaded module. They must land by
// path and line, replace what was there before, and be dropped when their path matches no file of
// the package.
TEST_F(Runners, ModuleCheckFilesUnderSegments) {
  tree_.write("m/vorn.mod.json", R"({"name":"m"})");
  tree_.write("m/vorn.pkg.json", "");
  const std::string a = tree_.write("m/a.trw", "///|\nfn a @warning\n///|\nfn b @error\n");
  tree_.write("m/b.trw", "///|\n@blank-path\n///|\n@relative-path");
  std::shared_ptr<Module> module;
  run_loop([&]() -> Async<void> { module = co_await Module::load(tree_.path("m")); });
  const std::shared_ptr<File> fa = module->package("m")->file(a);
  fa->add_diagnostic({diagnostics::Level::Error, {a, {2, 1}, {2, 1}}, "stale", 1});
  testing::internal::CaptureStdout();
  // The relative path is located from the working directory, which must hold the package.
  in_directory(module->path(), [&]() -> Async<void> { co_await module->check(); });
  // Console output has to be flushed before the capture ends, or a line still waiting in the
  // writer would be missing from `printed`.
  pino::flush_console();
  const std::string printed = testing::internal::GetCapturedStdout();
  // Comparing the whole output also covers the blank path: it yields no line of its own, and only
  // the relative path is named.
  EXPECT_EQ(printed, "Warning: Diagnostic path b.trw not found in package m\n");
  const std::vector<SegmentView> segments = fa->segments();
  ASSERT_EQ(segments.size(), 2u);
  ASSERT_EQ(segments[0].diagnostics().length(), 1u);
  EXPECT_EQ(segments[0].diagnostics()[0].message, "unused value");
  ASSERT_EQ(segments[1].diagnostics().length(), 1u);
  EXPECT_EQ(segments[1].diagnostics()[0].message, "type mismatch");
  // Neither diagnostic of `b.trw` may be attached to a segment by its line alone.
  for (const SegmentView& s : module->package("m")->file(tree_.path("m/b.trw"))->segments()) {
    EXPECT_TRUE(s.diagnostics().is_empty());
  }
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  // Loading the module ran no tool; the single run is the check.
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv, (Args{"vorn", "check", "--output-json", "--directory", module->path()}));
  EXPECT_EQ(runs[0].cwd, module->path());
}

TEST_F(Runners, SyntaxCheckOfAFile) {
  const std::string a = tree_.write("src/a.trw", "fn main {\n  @syntax-error\n}\n");
  Diagnostics d;
  // The first call relies on the current directory and a relative name, the second names a
  // directory and an absolute path. Only the first result is kept; the second call is there for
  // its command line.
  in_directory(tree_.path("src"), [&]() -> Async<void> {
    d = co_await check_syntax_of_file("a.trw");
    co_await check_syntax_of_file(a, tree_.path());
  });
  ASSERT_EQ(d.length(), 1u);
  // The path comes back as it was passed in, relative here. The marker follows two spaces and has
  // 13 characters, hence columns 3 to 16.
  EXPECT_EQ(d[0],
            (Diagnostic{
                diagnostics::Level::Error, {"a.trw", {2, 3}, {2, 16}}, "unexpected token", 3001}));
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 2u);
  const Args head = {"vornc",         "compile", "-no-intermediate-file", "-stop-after-parsing",
                     "-error-format", "json"};
  Args first = head, second = head;
  first.push_back("a.trw");
  second.push_back(a);
  EXPECT_EQ(runs[0].argv, first);
  EXPECT_EQ(runs[0].cwd, tree_.path("src"));
  EXPECT_EQ(runs[1].argv, second);
  EXPECT_EQ(runs[1].cwd, tree_.path());
}

// Unsaved text is checked through a copy whose place is derived from the caller's name. A relative
// name that stays inside keeps its folders, with `.` parts removed: `./b/./c.trw` becomes
// `b/c.trw`. An absolute name, or one that climbs out once normalized, is cut to its last part:
// `src/../../x/up.trw` climbs one level above its start and becomes `up.trw`.
TEST_F(Runners, SyntaxCheckOfUnsavedTextWritesOnlyInsideItsTemporaryDirectory) {
  struct Case {
    int line;
    std::string name;
    std::string inside;  // the copy's path below the temporary directory
  };
  const Case cases[] = {
      {__LINE__, "src/a.trw", "src/a.trw"},        {__LINE__, "a.trw", "a.trw"},
      {__LINE__, "/etc/passwd.trw", "passwd.trw"}, {__LINE__, "../../outside.trw", "outside.trw"},
      {__LINE__, "src/../../x/up.trw", "up.trw"},  {__LINE__, "./b/./c.trw", "b/c.trw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tavik_testing::clear_fake_toolchain_runs();
    Diagnostics d;
    run_loop([&]() -> Async<void> {
      d = co_await check_syntax_of_string("ok\n@syntax-error\n", c.name);
    });
    const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
    ASSERT_EQ(runs.size(), 1u);
    // The file to check is the last argument, which is the only way to learn the generated
    // directory's name.
    const std::string copy = runs[0].argv.back();
    ASSERT_TRUE(copy.starts_with(tmp_ + "/tarrow-vorn-check-syntax-")) << copy;
    // The search starts behind the slash that follows `tmp_`, so the cut falls at the end of the
    // generated name and `dir` holds the temporary directory without the copy's inner path.
    const std::string dir = copy.substr(0, copy.find('/', tmp_.size() + 1));
    // Filling in the template keeps its length, so a longer or shorter name would mean another
    // directory level or another template.
    EXPECT_EQ(dir.size(), tmp_.size() + 1 + std::string(kCheckSyntaxTemplate).size());
    EXPECT_EQ(copy, dir + "/" + c.inside);
    EXPECT_EQ(runs[0].cwd, std::filesystem::current_path().string());
    ASSERT_EQ(d.length(), 1u);
    // The diagnostic still names the copy, which is gone by now; a caller has to map it back to
    // its own name.
    EXPECT_EQ(d[0].loc.path, copy);
    EXPECT_EQ(d[0].loc.start.line, 2);
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
  // Joined unchanged, `../../outside.trw` would climb from the generated directory over `tmp` into
  // the tree's root, which is the place looked at here.
  EXPECT_FALSE(std::filesystem::exists(tree_.path("outside.trw")));
}

TEST_F(Runners, SyntaxCheckOfUnsavedTextUnderANameWithoutAFile) {
  // None of these leaves a last part that could name a file. The call must fail before any tool
  // starts, so the run list after the loop is empty, and it must leave no directory behind.
  for (const std::string name : {"..", ".", "/", ""}) {
    SCOPED_TRACE(name);
    std::string failure;
    run_loop([&]() -> Async<void> {
      try {
        co_await check_syntax_of_string("x", name);
      } catch (const core::Failure& e) {
        failure = e.message();
      }
    });
    EXPECT_EQ(failure, "cannot check the syntax of " + core::quoted(name) + ": it names no file");
    EXPECT_TRUE(std::filesystem::is_empty(tmp_));
  }
  EXPECT_TRUE(fake_toolchain_runs().empty());
}

// Formatted text comes from standard output alone, and a failing status becomes an exception
// carrying standard error. The expected failure has no line end after the reason, and the
// comparison is exact.
TEST_F(Runners, Formatting) {
  struct Case {
    int line;
    std::string input;
    std::string output;
    std::string failure;
  };
  const Case cases[] = {
      {__LINE__, "fn main  \r\n\n\n", "fn main\n", ""},
      // Standard error does not matter on success.
      {__LINE__, "x @format-warning", "x @format-warning\n", ""},
      {__LINE__, "a\n@format-error", "",
       "vornfmt failed with status 2:\nvornfmt: cannot format line 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One of the two stays empty in each case: `out` is not assigned when the call throws, and
    // `failure` is not when it succeeds.
    std::string out, failure;
    run_loop([&]() -> Async<void> {
      try {
        out = co_await format_string(c.input);
      } catch (const core::Failure& e) {
        failure = e.message();
      }
    });
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(failure, c.failure);
  }
  // The runs are not cleared between cases, so all three are here, the failed one included. The
  // text itself never appears among the arguments.
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 3u);
  for (const FakeToolchainRun& run : runs) {
    EXPECT_EQ(run.argv, (Args{"vornfmt", "-"}));
    EXPECT_EQ(run.cwd, std::filesystem::current_path().string());
  }
}

// Unlike the check and format runners, these two hand a failing status back in the result instead
// of throwing. A caller must look at `status` itself.
TEST_F(Runners, PublishAndIdeQueries) {
  const std::string m = tree_.mkdir("m");
  spawn::CompletedProcess ok, refused, found, failed;
  run_loop([&]() -> Async<void> {
    ok = co_await publish(m);
    tree_.write("m/PUBLISH_FAILS", "");
    refused = co_await publish(m);
    found = co_await ide("goto-definition", "Array::length", m);
    failed = co_await ide("find-references", "fail-2", m);
  });
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.stderr, "");
  EXPECT_EQ(found.status, 0);
  EXPECT_TRUE(found.stdout.starts_with("Found 1 symbols match query 'Array::length':"));
  EXPECT_EQ(failed.status, 2);
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[0].argv, (Args{"vorn", "publish"}));
  EXPECT_EQ(runs[2].argv, (Args{"vorn", "ide", "goto-definition", "-query", "Array::length"}));
  EXPECT_EQ(runs[3].argv, (Args{"vorn", "ide", "find-references", "-query", "fail-2"}));
  for (const FakeToolchainRun& run : runs) EXPECT_EQ(run.cwd, m);
}

// Runs each kind of runner once, since a single one that passed its environment on unfiltered
// would be enough to hand out the keys.
TEST_F(Runners, NoChildSeesTheModelKeys) {
  // The test's own environment holds both, so their absence below is the runners' doing.
  for (const std::string& name : spawn::kModelKeyVariables) {
    ASSERT_NE(::getenv(name.c_str()), nullptr) << name;
  }
  const std::string m = tree_.mkdir("m");
  run_loop([&]() -> Async<void> {
    co_await check({}, {}, {}, m);
    co_await check_syntax_of_string("x", "a.trw");
    co_await format_string("x");
    co_await publish(m);
    co_await ide("find-references", "x", m);
  });
  const std::vector<FakeToolchainRun> runs = fake_toolchain_runs();
  ASSERT_EQ(runs.size(), 5u);
  for (const FakeToolchainRun& run : runs) {
    SCOPED_TRACE(run.argv[0]);
    // The names are spelled out instead of taken from `kModelKeyVariables`, so shortening that
    // list makes this test fail. The two variables after them show that the rest of the
    // environment is still passed on.
    EXPECT_FALSE(run.has_variable("OPENAI_API_KEY"));
    EXPECT_FALSE(run.has_variable("OPENROUTER_API_KEY"));
    EXPECT_TRUE(run.has_variable("PATH"));
    EXPECT_TRUE(run.has_variable("TAVIK_FAKE_TOOLCHAIN_LOG_DIR"));
  }
}

TEST_F(Runners, AProgramThatCannotStartFailsTheRunAndLeavesNoTemporaryDirectory) {
  // An empty directory as the whole search path means no program can be found. The variable is
  // restored when the test's scope ends.
  ScopedEnv path("PATH", tree_.mkdir("empty-bin"));
  int errors = 0;
  run_loop([&]() -> Async<void> {
    try {
      co_await check_syntax_of_string("x", "a.trw");
    } catch (const async::OSError&) {
      // A start error arrives as `OSError`, not as the `core::Failure` used for a bad exit status,
      // so callers that handle both must catch both.
      ++errors;
    }
    try {
      co_await format_string("x");
    } catch (const async::OSError&) {
      ++errors;
    }
  });
  EXPECT_EQ(errors, 2);
  // The syntax check needs a temporary directory for its copy, and a failed start must not leave
  // one.
  EXPECT_TRUE(std::filesystem::is_empty(tmp_));
}

}  // namespace
}  // namespace tavik::internal::vorn
