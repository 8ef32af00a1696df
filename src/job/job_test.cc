/*
 * Runs real shell commands through the job manager in a temporary tree and reads back the files
 * they wrote. `serving` supplies a new manager together with its process manager's loop, and the
 * test body spawns and waits inside it. File contents are compared after the loop has ended, when
 * the awaited children are done writing.
 */
#include "job/job.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "async/os_error/os_error.h"
#include "testing/runtime/held_stdin.h"
#include "testing/runtime/loop_check.h"
#include "testing/temp_tree/scoped_env.h"
#include "testing/temp_tree/temp_tree.h"
#include "testing/tool_call/processes.h"

namespace tavik::job {
namespace {

using tavik_testing::run_loop;
using tavik_testing::ScopedEnv;
using tavik_testing::TempTree;
using tavik_testing::with_serving_manager;

// Each call of `serving` makes another manager, whose counter starts at 0, while the tree and any
// job directories in it last for the whole test.
class JobTest : public ::testing::Test {
 protected:
  // Runs body with a new job manager for the tree, beside its process manager's serving loop.
  template <class F>
  void serving(F body) {
    run_loop([&]() -> Async<void> {
      std::shared_ptr<Manager> jobs = Manager::new_(tree_.path());
      co_await with_serving_manager(jobs->processes(), [&]() { return body(*jobs); });
      // The jobs hold their children's waits, which belong to this loop.
      jobs.reset();
    });
  }

  TempTree tree_{"job"};
};

TEST_F(JobTest, FirstJobIsZeroWithItsTwoFiles) {
  serving([&](Manager& jobs) -> Async<void> {
    // The command writes to both streams and prints its directory, so one run shows that the files
    // are not mixed up and that an absent `cwd` means the tree's root.
    Job job = co_await jobs.spawn("label", std::nullopt, "echo out; echo err >&2; pwd");
    EXPECT_EQ(co_await job.process.wait(), 0);
    EXPECT_EQ(job.id, Id{0});
    EXPECT_EQ(job.label, "label");
    EXPECT_EQ(job.description, std::nullopt);
    EXPECT_EQ(job.command, "echo out; echo err >&2; pwd");
    EXPECT_EQ(job.cwd, tree_.path());
    EXPECT_EQ(job.stdout_path, tree_.path(".vornagent/jobs/0/stdout"));
    EXPECT_EQ(job.stderr_path, tree_.path(".vornagent/jobs/0/stderr"));
    EXPECT_EQ(jobs.jobs().size(), 1u);
  });
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stdout"), "out\n" + tree_.path() + "\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stderr"), "err\n");
  EXPECT_EQ(Id{7}.output(), "7");
  EXPECT_EQ(Id{7}.to_json(), 7);
}

TEST_F(JobTest, NumbersGoOnAfterTheHighestJobDirectory) {
  // Only directory 7 decides here: 3 is lower, `notes` is not a number and 99 is a file. The first
  // job takes 0, the listing moves the counter from 1 to 8, and the job takes 8 instead.
  tree_.write(".vornagent/jobs/7/stdout", "earlier output");
  tree_.mkdir(".vornagent/jobs/3");
  tree_.mkdir(".vornagent/jobs/notes");
  tree_.write(".vornagent/jobs/99", "a file, not a job");
  serving([&](Manager& jobs) -> Async<void> {
    Job first = co_await jobs.spawn("a", std::nullopt, "echo a");
    // Another `cwd` changes where the command runs, not where its output goes: the files still
    // belong to the manager's directory.
    Job second = co_await jobs.spawn("b", "second", "echo b", tree_.path(".vornagent"));
    co_await first.process.wait();
    co_await second.process.wait();
    EXPECT_EQ(first.id, Id{8});
    EXPECT_EQ(second.id, Id{9});
    EXPECT_EQ(second.description, "second");
    EXPECT_EQ(second.cwd, tree_.path(".vornagent"));
  });
  EXPECT_EQ(tree_.read(".vornagent/jobs/7/stdout"), "earlier output");
  EXPECT_EQ(tree_.read(".vornagent/jobs/8/stdout"), "a\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/9/stdout"), "b\n");
}

// Two servers on one directory: each job claims its directory, so none overwrites another's.
TEST_F(JobTest, TwoManagersOnOneDirectoryNeverShareANumber) {
  std::vector<std::int64_t> numbers;
  serving([&](Manager& a) -> Async<void> {
    std::shared_ptr<Manager> b = Manager::new_(tree_.path());
    co_await with_serving_manager(b->processes(), [&]() -> Async<void> {
      for (int round = 0; round < 3; ++round) {
        // The managers share no counter, only the directory. `a` claims 0; `b` also starts with 0,
        // finds it taken and gets 1. In the next round `a` tries 1 and gets 2, then `b` tries 2
        // and gets 3, and so on up to 5.
        for (Manager* m : {&a, b.get()}) {
          const std::string word = (m == &a ? "a" : "b") + std::to_string(round);
          Job job = co_await m->spawn(word, std::nullopt, "echo " + word);
          co_await job.process.wait();
          numbers.push_back(job.id.value);
        }
      }
    });
    // Released while the outer loop still runs, since its jobs hold waits that belong to that
    // loop.
    b.reset();
  });
  EXPECT_EQ(numbers, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stdout"), "a0\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/1/stdout"), "b0\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/4/stdout"), "a2\n");
  EXPECT_EQ(tree_.read(".vornagent/jobs/5/stdout"), "b2\n");
}

TEST_F(JobTest, FailuresUseTheirNumberAndLeaveTheLoopServing) {
  // The first job fails at its last step, after its number, directory and files were made. So the
  // next one is number 1, the table holds one job, and the empty output file of job 0 remains.
  serving([&](Manager& jobs) -> Async<void> {
    {
      // No shell to be found: the process manager answers the request with the start error.
      ScopedEnv no_path("PATH", tree_.path());
      int errnum = 0;
      try {
        co_await jobs.spawn("x", std::nullopt, "true");
      } catch (const async::OSError& e) {
        errnum = e.errnum();
      }
      EXPECT_EQ(errnum, ENOENT);
    }
    Job next = co_await jobs.spawn("y", std::nullopt, "echo still serving");
    EXPECT_EQ(co_await next.process.wait(), 0);
    EXPECT_EQ(next.id, Id{1});
    EXPECT_EQ(jobs.jobs().size(), 1u);
  });
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stdout"), "");
  EXPECT_EQ(tree_.read(".vornagent/jobs/1/stdout"), "still serving\n");
}

TEST_F(JobTest, ChildrenDoNotSeeTheModelKeys) {
  // If the keys were not set here, their absence in the child would prove nothing.
  ASSERT_NE(std::getenv("OPENAI_API_KEY"), nullptr);
  ASSERT_NE(std::getenv("OPENROUTER_API_KEY"), nullptr);
  serving([&](Manager& jobs) -> Async<void> {
    Job job = co_await jobs.spawn("env", std::nullopt, "env");
    co_await job.process.wait();
  });
  const std::string env = tree_.read(".vornagent/jobs/0/stdout");
  // Shows that `env` really printed an environment; an empty file would pass the two checks below.
  EXPECT_NE(env.find("PATH="), std::string::npos);
  EXPECT_EQ(env.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(env.find("OPENROUTER_API_KEY"), std::string::npos);
}

// A job never takes the server's input (a terminal, under a user's shell): it reads /dev/null.
TEST_F(JobTest, AJobReadsDevNull) {
  tavik_testing::HeldStdin held;
  serving([&](Manager& jobs) -> Async<void> {
    // `readlink` inherits its standard input from the shell, so its own descriptor 0 shows what
    // the job was given.
    Job job = co_await jobs.spawn("stdin", std::nullopt, "readlink /proc/self/fd/0");
    EXPECT_EQ(co_await job.process.wait(), 0);
  });
  EXPECT_EQ(tree_.read(".vornagent/jobs/0/stdout"), "/dev/null\n");
}

}  // namespace
}  // namespace tavik::job
