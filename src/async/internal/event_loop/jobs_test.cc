/*
 * Checks the jobs that run blocking calls on worker threads, both through their coroutine wrappers
 * (open, stat, spawn, getaddrinfo) and through small jobs handed straight to
 * perform_job_in_worker. Most tests put their body in a coroutine driven by run_loop and copy what
 * they need into variables outside it, to be compared after the loop has ended. The helper jobs
 * make thread timing predictable: one blocks on a pipe, one ends in a set turn, others record
 * their thread or signal mask. SpinDecision and fetch_completions are also tested directly,
 * without a loop.
 */
#include "async/internal/event_loop/jobs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "async/internal/coroutine/coroutine.h"
#include "async/internal/event_loop/worker_pool.h"
#include "async/internal/fd_util/fd_util.h"
#include "async/os_error/os_error.h"
#include "testing/runtime/loop_check.h"

namespace async::internal::event_loop {
namespace {

using coroutine::Cancelled;
using coroutine::CoroutinePtr;
using os_error::OSError;
using tavik_testing::run_loop;

// The tests declare it before run_loop, so the directory outlives every coroutine and job that
// works in it.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the template has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/jobs_test.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  // Removal is recursive, so files that a failed test left behind go too. The quotes keep the path
  // one shell word.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Expects body to raise OSError with the errno and context.
template <class F>
Async<void> expect_os_error(F body, int errnum, std::string context) {
  try {
    // body was taken by value and lives in this coroutine's frame; a lambda coroutine reads its
    // captures through the closure, which must exist until the co_await ends.
    co_await body();
    // Reached only when body returns normally. An exception other than OSError is not caught here
    // and passes on to the caller.
    ADD_FAILURE() << "no error for " << context;
  } catch (const OSError& e) {
    EXPECT_EQ(e.errnum(), errnum);
    EXPECT_EQ(e.context(), context);
  }
}

TEST(Jobs, OpenOfMissingPathNamesThePath) {
  run_loop([&]() -> Async<void> {
    // The expected context shows the format: the call's name, a colon, then the path in quotes,
    // with each quote inside the path escaped by a backslash.
    co_await expect_os_error(
        []() -> Async<void> { co_await open("/no/such \"file\"", O_RDONLY, 0, "@fs.open()"); },
        ENOENT, "@fs.open(): \"/no/such \\\"file\\\"\"");
  });
}

TEST(Jobs, FileAndDirectoryCalls) {
  TempDir dir;
  run_loop([&]() -> Async<void> {
    std::string sub = dir.path() + "/sub";
    std::string file = sub + "/f.txt";
    co_await mkdir(sub, 0755, "@fs.mkdir()");
    co_await expect_os_error([&]() -> Async<void> { co_await mkdir(sub, 0755, "@fs.mkdir()"); },
                             EEXIST, "@fs.mkdir(): \"" + sub + "\"");
    IOHandlePtr h = co_await open(file, O_WRONLY | O_CREAT, 0644, "@fs.open()");
    EXPECT_EQ(h->kind(), FileKind::Regular);
    // The call above passes no O_CLOEXEC, so open has to set close-on-exec by itself.
    EXPECT_TRUE(::fcntl(h->fd(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(::write(h->fd(), "abc", 3), 3);
    co_await fsync(*h, "@fs.fsync()");
    h->close();

    Stat s = co_await stat(file, true, "@fs.stat()");
    EXPECT_EQ(s.kind(), FileKind::Regular);
    EXPECT_EQ(s.size(), 3);
    co_await access(file, R_OK, "@fs.access()");
    // The path climbs out of sub and back in, so the result matches only if the dot-dot step is
    // resolved: sub/../sub/f.txt becomes sub/f.txt.
    EXPECT_EQ(co_await realpath(sub + "/../sub/f.txt", "@fs.realpath()"), file);

    DirStream stream = co_await opendir(sub, "@fs.opendir()");
    // A set, because the order in which a directory lists its entries is not defined. The entries
    // "." and ".." are reported like the others.
    std::set<std::string> names;
    // The condition tests whether the optional holds an entry; an empty one marks the end of the
    // directory.
    while (std::optional<DirEntry> e = co_await readdir(stream.get(), "@fs.readdir()")) {
      names.insert(e->name);
    }
    EXPECT_EQ(names, (std::set<std::string>{".", "..", "f.txt"}));

    // The directory still holds f.txt, so this must fail; it can go only after the file is
    // removed.
    co_await expect_os_error([&]() -> Async<void> { co_await rmdir(sub, "@fs.rmdir()"); },
                             ENOTEMPTY, "@fs.rmdir(): \"" + sub + "\"");
    co_await remove(file, "@fs.remove()");
    co_await expect_os_error([&]() -> Async<void> { co_await stat(file, false, "@fs.stat()"); },
                             ENOENT, "@fs.stat(): \"" + file + "\"");
    co_await rmdir(sub, "@fs.rmdir()");
  });
}

TEST(Jobs, ReadAndWriteJobsAdvanceTheFilePosition) {
  TempDir dir;
  run_loop([&]() -> Async<void> {
    IOHandlePtr h = co_await open(dir.path() + "/f", O_RDWR | O_CREAT, 0644, "@fs.open()");
    std::uint8_t out[] = {'0', '1', '2', '3', '4'};
    // Start 1 and length 4 pick '1' to '4' out of the five bytes. Position -1 means the file's own
    // position, which moves from 0 to 4.
    EXPECT_EQ(
        co_await perform_job_in_worker(std::make_shared<WriteJob>(h->fd(), out, 1, 4, -1), "write"),
        4);
    // The worker writes into this array, which lives in the coroutine frame. The default shielded
    // wait keeps the frame in place until the job has finished.
    std::uint8_t in[8] = {};
    // An explicit position of 0 reads from the start and leaves the file's own position at 4.
    // Eight bytes are asked for and the four that exist are returned.
    EXPECT_EQ(
        co_await perform_job_in_worker(std::make_shared<ReadJob>(h->fd(), in, 0, 8, 0), "pread"),
        4);
    EXPECT_EQ(std::string(in, in + 4), "1234");
    // Reading at the file's own position, still 4, meets the end of the file and gives 0. Had the
    // positioned read moved it back to 0, this would give 4.
    EXPECT_EQ(
        co_await perform_job_in_worker(std::make_shared<ReadJob>(h->fd(), in, 0, 8, -1), "read"),
        0);
    h->close();
  });
}

TEST(Jobs, HostLookup) {
  run_loop([&]() -> Async<void> {
    auto found = co_await getaddrinfo("localhost", "@socket.resolve()");
    EXPECT_TRUE(std::holds_alternative<AddrInfoList>(found));
    EXPECT_NE(std::get<AddrInfoList>(found).get(), nullptr);
    for (const addrinfo* e = std::get<AddrInfoList>(found).get(); e; e = e->ai_next) {
      // A lookup that does not ask for one socket type may list each address once per type, so
      // this also guards against such repeats.
      EXPECT_EQ(e->ai_socktype, SOCK_STREAM);
    }
    // The .invalid domain is reserved and never resolves. A failed lookup comes back as a message
    // in the variant, not as an OSError.
    auto unknown = co_await getaddrinfo("no-such-host.invalid", "@socket.resolve()");
    EXPECT_TRUE(std::holds_alternative<std::string>(unknown));
    EXPECT_FALSE(std::get<std::string>(unknown).empty());
  });
}

TEST(Jobs, SpawnSearchesPathOnlyForBareNames) {
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds out = fd_util::pipe("test");
    // "echo" has no slash, so it is looked up in PATH. The pipe's write end becomes the child's
    // standard output and "/" its working directory.
    SpawnRequest bare{"echo", {"echo", "hi"}, {}, -1, out.write_end, -1, "/"};
    int pid = co_await spawn(bare, "@process.spawn()");
    ::close(out.write_end);
    // Zero-filled and longer than the output, so the three bytes read are followed by a terminator
    // when buf is turned into a string.
    char buf[16] = {};
    EXPECT_EQ(::read(out.read_end, buf, sizeof buf), 3);
    EXPECT_EQ(std::string(buf), "hi\n");
    ::close(out.read_end);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // A slash in the name turns the PATH search off: bin/true is taken relative to the current
    // directory, where it is expected not to exist.
    SpawnRequest relative{"bin/true", {"true"}, {}, -1, -1, -1, std::nullopt};
    co_await expect_os_error([&]() -> Async<void> { co_await spawn(relative, "@process.spawn()"); },
                             ENOENT, "@process.spawn()");
    // The program itself can be found; the ENOENT comes from the working directory, and spawn
    // reports it to the parent as its own error.
    SpawnRequest bad_cwd{"true", {"true"}, {}, -1, -1, -1, "/no/such/dir"};
    co_await expect_os_error([&]() -> Async<void> { co_await spawn(bad_cwd, "@process.spawn()"); },
                             ENOENT, "@process.spawn()");
  });
}

TEST(Jobs, RedirectionsFromStandardDescriptorNumbers) {
  // As in a process started with its standard input closed: the output pipe's write end is
  // descriptor 0 while another descriptor becomes the child's standard input.
  const int saved_stdin = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
  // The minimum of 3 keeps the copy clear of descriptors 0 to 2. Without a copy the test must stop
  // here, before descriptor 0 is overwritten.
  ASSERT_GE(saved_stdin, 0);
  std::string got;
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds out = fd_util::pipe("test");
    fd_util::PipeEnds in = fd_util::pipe("test");
    // dup3 closes the real standard input and puts the write end in its place with close-on-exec
    // set, so the child has to clear that flag on whatever it keeps.
    EXPECT_EQ(::dup3(out.write_end, 0, O_CLOEXEC), 0);
    ::close(out.write_end);
    // The child needs 0 moved to 1 and in.read_end moved to 0. Done in the wrong order, the second
    // source would already be overwritten and the output would go to the wrong pipe.
    SpawnRequest r{"/bin/sh", {"sh", "-c", "echo hi"}, {}, in.read_end, 0, -1, std::nullopt};
    int pid = co_await spawn(r, "@process.spawn()");
    ::dup2(saved_stdin, 0);
    ::close(in.read_end);
    ::close(in.write_end);
    char buf[16] = {};
    // Restoring descriptor 0 dropped the parent's last copy of the write end, so if the child
    // prints nothing this read returns 0 and does not hang.
    ssize_t n = ::read(out.read_end, buf, sizeof buf);
    if (n > 0) got.assign(buf, static_cast<std::size_t>(n));
    ::close(out.read_end);
    ::waitpid(pid, nullptr, 0);
  });
  ::close(saved_stdin);
  EXPECT_EQ(got, "hi\n");
}

TEST(Jobs, ChildInheritsNoDescriptorOfTheLoop) {
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds out = fd_util::pipe("test");
    fd_util::PipeEnds other = fd_util::pipe("test");
    EventLoop& loop = current_loop();
    // The shell lists its own descriptors (the trailing command keeps it from exec'ing ls).
    SpawnRequest r{"/bin/sh",   {"sh", "-c", "ls /proc/$$/fd; true"}, {}, -1, out.write_end, -1,
                   std::nullopt};
    int pid = co_await spawn(r, "@process.spawn()");
    ::close(out.write_end);
    std::string listing;
    char buf[256];
    // The listing may arrive in pieces, so this reads up to the end of the pipe. That end comes
    // only because the parent closed its own write end first.
    for (ssize_t n; (n = ::read(out.read_end, buf, sizeof buf)) > 0;) listing.append(buf, n);
    ::close(out.read_end);
    ::waitpid(pid, nullptr, 0);
    std::set<int> child_fds;
    for (std::size_t pos = 0; pos < listing.size();) {
      std::size_t end = listing.find('\n', pos);
      // Handles a last line without a newline. For "0\n1\n" the steps are: pos 0, end 1 gives 0;
      // pos 2, end 3 gives 1; pos 4 stops the loop.
      if (end == std::string::npos) end = listing.size();
      child_fds.insert(std::atoi(listing.substr(pos, end - pos).c_str()));
      pos = end + 1;
    }
    EXPECT_TRUE(child_fds.count(1));
    // The checks cover the loop's own notification pipe and a pipe unrelated to the spawn, neither
    // of which the request names.
    for (int fd : {loop.notify_read_end, loop.notify_write_end, other.read_end, other.write_end}) {
      EXPECT_FALSE(child_fds.count(fd)) << fd;
    }
    ::close(other.read_end);
    ::close(other.write_end);
  });
}

// A job that blocks its worker until a byte arrives on a pipe, then records that it ran.
class GateJob : public Job {
 public:
  // finished is kept by reference and changed on the worker thread, so it has to be atomic and
  // must outlive the job.
  GateJob(int gate, std::atomic<int>& finished) : gate_(gate), finished_(finished) {}

 protected:
  void work() override {
    char c;
    ::read(gate_, &c, 1);
    finished_.fetch_add(1);
  }

 private:
  int gate_;
  std::atomic<int>& finished_;
};

TEST(Jobs, CancelledShieldedWaitRaisesOnlyAfterTheJob) {
  std::atomic<int> finished{0};
  run_loop([&]() -> Async<void> {
    fd_util::PipeEnds gate = fd_util::pipe("test");
    CoroutinePtr waiter = coroutine::spawn([&]() -> Async<void> {
      co_await perform_job_in_worker(std::make_shared<GateJob>(gate.read_end, finished), "gate");
    });
    // Gives the waiter time to dispatch its job and park, so that the cancellation arrives in the
    // middle of the wait.
    co_await sleep(1);
    waiter->cancel();
    co_await sleep(5);
    // The shield holds the cancellation back: the job is still blocked on the gate, so the waiter
    // must still be parked after several milliseconds.
    EXPECT_EQ(waiter->state(), coroutine::State::Suspended);
    EXPECT_EQ(::write(gate.write_end, "x", 1), 1);
    try {
      co_await waiter->wait();
      ADD_FAILURE() << "no Cancelled";
    } catch (const Cancelled&) {
      // perform_job_in_worker checks for cancellation only after the completion has woken it, so
      // the job has already counted itself.
      EXPECT_EQ(finished.load(), 1);
    }
    ::close(gate.read_end);
    ::close(gate.write_end);
  });
}

TEST(Jobs, CancellableWaitRaisesAtOnceAndTheJobRunsOn) {
  std::atomic<int> finished{0};
  // Made before the loop: the job may still use it when the test's main has ended.
  fd_util::PipeEnds gate = fd_util::pipe("test");
  run_loop([&]() -> Async<void> {
    CoroutinePtr waiter = coroutine::spawn([&]() -> Async<void> {
      co_await perform_job_in_worker(std::make_shared<GateJob>(gate.read_end, finished), "gate",
                                     /*cancellable=*/true);
    });
    co_await sleep(1);
    waiter->cancel();
    // The gate has not been written yet, so this wait can end only because the cancellation cut it
    // short.
    EXPECT_THROW(co_await waiter->wait(), Cancelled);
    EXPECT_EQ(finished.load(), 0);
    // The loop keeps running until the job is done.
    EXPECT_EQ(::write(gate.write_end, "x", 1), 1);
    co_await sleep(0);
  });
  // Needs no waiting here, since run_loop returns only after the job left behind has finished.
  EXPECT_EQ(finished.load(), 1);
  ::close(gate.read_end);
  ::close(gate.write_end);
}

TEST(Jobs, CancelledWaiterLeaksNoDescriptorAndNoChild) {
  TempDir dir;
  run_loop([&]() -> Async<void> {
    CoroutinePtr opener = coroutine::spawn([&]() -> Async<void> {
      // Cancelling itself first does not stop the call: the job is still dispatched and awaited
      // under the shield, and Cancelled is raised afterwards with the result unclaimed. The job's
      // destructor then has to release it.
      coroutine::current_coroutine().cancel();
      co_await open(dir.path() + "/new", O_WRONLY | O_CREAT, 0644, "@fs.open()");
    });
    CoroutinePtr spawner = coroutine::spawn([&]() -> Async<void> {
      coroutine::current_coroutine().cancel();
      co_await spawn({"sleep", {"sleep", "60"}, {}, -1, -1, -1, std::nullopt}, "spawn");
    });
    CoroutinePtr lister = coroutine::spawn([&]() -> Async<void> {
      coroutine::current_coroutine().cancel();
      co_await opendir(dir.path(), "@fs.opendir()");
    });
    EXPECT_THROW(co_await opener->wait(), Cancelled);
    EXPECT_THROW(co_await spawner->wait(), Cancelled);
    EXPECT_THROW(co_await lister->wait(), Cancelled);
  });
  // The file was created, its descriptor closed (checked by run_loop), the child killed and
  // reaped.
  EXPECT_EQ(::access((dir.path() + "/new").c_str(), F_OK), 0);
  // With WNOHANG a running child would give 0 and an unreaped one its pid, so only -1 with ECHILD
  // means that no child is left. A child left over from an earlier test would show up here too,
  // which is why those tests reap theirs.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// Records the worker thread it ran on.
class ThreadJob : public Job {
 public:
  pthread_t thread{};

 protected:
  void work() override { thread = ::pthread_self(); }
};

TEST(Jobs, MoreJobsThanWorkers) {
  // Two over the limit, because the pool makes one thread more than kMaximumWorkers; one job fewer
  // would leave nothing to queue.
  constexpr std::size_t kJobs = EventLoop::kMaximumWorkers + 2;
  std::vector<std::shared_ptr<ThreadJob>> jobs;
  std::size_t most_pending = 0;
  std::size_t created = 0;
  run_loop([&]() -> Async<void> {
    for (std::size_t i = 0; i < kJobs; ++i) {
      auto job = std::make_shared<ThreadJob>();
      jobs.push_back(job);
      coroutine::spawn([job, &most_pending]() -> Async<void> {
        co_await perform_job_in_worker(job, "thread job");
        most_pending = std::max(most_pending, current_loop().pending_jobs.size());
      });
    }
    // Lets the spawned coroutines run and dispatch their jobs before the worker count is read.
    co_await sleep(0);
    created = current_loop().workers_created;
  });
  // Every job was dispatched before any completion was read: 1025 threads, one pending job.
  EXPECT_EQ(created, EventLoop::kMaximumWorkers + 1);
  std::set<pthread_t> threads;
  // Leaves out the last job: the others each got a thread of their own, and the last must be found
  // among those threads.
  for (std::size_t i = 0; i + 1 < kJobs; ++i) threads.insert(jobs[i]->thread);
  EXPECT_EQ(threads.size(), kJobs - 1);
  EXPECT_TRUE(threads.count(jobs.back()->thread)) << "the last job ran on a recycled worker";
}

// Starts together with the other jobs of its group (each on a worker of its own) and ends in
// its turn: after the jobs before it have reported their completion.
class TurnJob : public Job {
 public:
  TurnJob(std::atomic<int>& started, int jobs, std::uint64_t turn)
      : started_(started), jobs_(jobs), turn_(turn) {}
  pthread_t thread{};

 protected:
  // The first loop holds every worker until the whole group has started, so no thread can serve
  // two jobs of one group. The second lets a job end only when the completions written reach its
  // turn. A group larger than the number of workers would never get past the first loop.
  void work() override {
    thread = ::pthread_self();
    ++started_;
    while (started_ < jobs_) ::sched_yield();
    while (completions_written() < turn_) ::sched_yield();
  }

 private:
  std::atomic<int>& started_;
  int jobs_;
  std::uint64_t turn_;
};

// Runs `jobs` TurnJobs at once; they end in the order made. `done` counts the jobs of the loop
// so far (completions are counted from 0 in each loop). Returns their threads.
Async<std::vector<pthread_t>> run_in_turn(int jobs, std::uint64_t& done) {
  // The jobs hold a reference to this counter in the coroutine frame; it stays valid because all
  // of them are awaited before the function returns.
  std::atomic<int> started{0};
  std::vector<std::shared_ptr<TurnJob>> made;
  // Turns go on from the jobs already done in this loop: with done at 4, two jobs get turns 4 and
  // 5. done may therefore be raised only after this loop.
  for (int i = 0; i < jobs; ++i) made.push_back(std::make_shared<TurnJob>(started, jobs, done + i));
  done += jobs;
  std::vector<CoroutinePtr> waits;
  for (auto& job : made) {
    waits.push_back(coroutine::spawn(
        [job]() -> Async<void> { co_await perform_job_in_worker(job, "turn job"); }));
  }
  for (auto& wait : waits) co_await wait->wait();
  std::vector<pthread_t> threads;
  for (auto& job : made) threads.push_back(job->thread);
  co_return threads;
}

// The worker that became idle last may still be awake, spinning for a job: it takes the next.
TEST(Jobs, TheMostRecentlyIdleWorkerTakesTheNextJob) {
  std::vector<pthread_t> first, second, single;
  run_loop([&]() -> Async<void> {
    std::uint64_t done = 0;
    // The turns are 0 to 2 here, then 3, then 4 and 5. The third worker ends last and so lies on
    // top of the idle stack; the single job takes it and puts it back there, which leaves first[2]
    // and first[1] for the final pair.
    first = co_await run_in_turn(3, done);
    single = co_await run_in_turn(1, done);
    second = co_await run_in_turn(2, done);
    // The later groups found idle workers, so no thread was added to the first three.
    EXPECT_EQ(current_loop().workers_created, 3u);
  });
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(::pthread_equal(single[0], first[2]));
  // Then the one before it, and so on: the idle workers are a stack.
  EXPECT_EQ(std::set<pthread_t>(second.begin(), second.end()),
            (std::set<pthread_t>{first[2], first[1]}));
}

// A count left over from an earlier loop would make the loop take every job for finished at
// once, and its spin for a completion would never wait.
TEST(Jobs, CompletionsAreCountedAgainInEachLoop) {
  // The second pass is the telling one: the first leaves three completions behind, and the count
  // must be back at 0.
  for (int loop = 0; loop < 2; ++loop) {
    SCOPED_TRACE(loop);
    run_loop([&]() -> Async<void> {
      EXPECT_EQ(completions_written(), 0u);
      std::uint64_t done = 0;
      co_await run_in_turn(3, done);
    });
  }
}

TEST(SpinDecision, AWorkerSpinsWhileItsJobsComeWithinASpinOfEachOther) {
  using std::chrono::nanoseconds;
  SpinDecision decision;
  // Before any gap is known, a worker is allowed to spin.
  EXPECT_TRUE(decision.spin());
  struct Case {
    int line;
    nanoseconds gap;
    bool spin;
  };
  // The cases run in order on one decision, and each outcome follows from the latest gap alone:
  // exactly kSpin still spins, one nanosecond more does not, and zero or negative gaps count as
  // close. A close gap after a long one turns spinning on again.
  const Case cases[] = {
      {__LINE__, kSpin + nanoseconds(1), false},
      {__LINE__, nanoseconds(std::chrono::milliseconds(5)), false},
      {__LINE__, kSpin, true},
      {__LINE__, nanoseconds(0), true},
      {__LINE__, nanoseconds(-1), true},
      {__LINE__, kSpin * 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    decision.handed_over(c.gap);
    EXPECT_EQ(decision.spin(), c.spin);
  }
}

class NoopJob : public Job {
 protected:
  void work() override {}
};

// One job now and then, as a page's request makes: after the first, the worker sleeps at once.
TEST(Jobs, AWorkerWhoseJobsComeSeldomSleepsWithoutSpinning) {
  constexpr int kJobs = 5;
  std::uint64_t spins = 0;
  run_loop([&]() -> Async<void> {
    for (int i = 0; i < kJobs; ++i) {
      co_await perform_job_in_worker(std::make_shared<NoopJob>(), "noop job");
      // Far longer than a spin, whatever the machine's load.
      co_await sleep(20);
    }
    spins = test::worker_spins();
    // Each job is finished before the next is handed over, so one worker serves them all.
    EXPECT_EQ(current_loop().workers_created, 1u);
  });
  // The one spin allowed is the first, before the worker has seen a gap; the 20 ms gaps then turn
  // spinning off. Where spinning does not pay, there is none at all.
  EXPECT_LE(spins, spinning_pays() ? 1u : 0u);
}

TEST(Jobs, CompletionIdsAreReadManyAtATime) {
  fd_util::PipeEnds pipe = fd_util::pipe("test");
  // Without this, fetching from the empty pipe would block the test instead of returning 0.
  fd_util::set_nonblocking(pipe.read_end, "test");
  std::int32_t ids[4] = {};
  EXPECT_EQ(fetch_completions(pipe.read_end, ids, 4), 0);
  // Five ids against room for four: the first fetch fills the array with 7 to 10, and 11 stays in
  // the pipe for the second.
  for (std::int32_t id : {7, 8, 9, 10, 11}) {
    ASSERT_EQ(::write(pipe.write_end, &id, sizeof id), static_cast<ssize_t>(sizeof id));
  }
  ASSERT_EQ(fetch_completions(pipe.read_end, ids, 4), 4);
  EXPECT_EQ(std::vector<std::int32_t>(ids, ids + 4), (std::vector<std::int32_t>{7, 8, 9, 10}));
  ASSERT_EQ(fetch_completions(pipe.read_end, ids, 4), 1);
  EXPECT_EQ(ids[0], 11);
  ::close(pipe.write_end);
  // The end of the pipe gives 0, just as an empty pipe does, so the caller cannot tell the two
  // apart from the result.
  EXPECT_EQ(fetch_completions(pipe.read_end, ids, 4), 0);
  ::close(pipe.read_end);
  EXPECT_EQ(fetch_completions(pipe.read_end, ids, 4), -1);
  EXPECT_EQ(errno, EBADF);
}

// Returns the error number itself, as pthread_create does, and leaves errno alone.
int failing_thread_creator(pthread_t*, void* (*)(void*), void*) {
  return EAGAIN;
}

TEST(Jobs, ThreadCreationFailureFailsTheJob) {
  run_loop([&]() -> Async<void> {
    // Set before the first job of this loop, when there is no idle worker to take it and a thread
    // has to be created.
    test::set_thread_creator(failing_thread_creator);
    co_await expect_os_error([]() -> Async<void> { co_await access("/", F_OK, "@fs.exists()"); },
                             EAGAIN, "@fs.exists(): \"/\"");
    // Null brings back real thread creation. The access that follows shows that the loop still
    // works after a failed dispatch.
    test::set_thread_creator(nullptr);
    co_await access("/", F_OK, "@fs.exists()");
  });
}

class NopJob : public Job {
 protected:
  void work() override {}
};

TEST(Jobs, IdsStartAgainAtZeroAfterTheLargest) {
  run_loop([&]() -> Async<void> {
    // A job takes its id when it is constructed, so this has to come before both make_shared
    // calls.
    test::set_next_job_id(INT32_MAX);
    auto last = std::make_shared<NopJob>();
    auto next = std::make_shared<NopJob>();
    EXPECT_EQ(last->id(), INT32_MAX);
    EXPECT_EQ(next->id(), 0);
    if (next->id() < 0) co_return;  // its completion could never be read back
    // Running both shows that a completion finds its waiter at either end of the id range.
    co_await perform_job_in_worker(last, "nop");
    co_await perform_job_in_worker(next, "nop");
  });
}

class SignalMaskJob : public Job {
 public:
  bool pipe_blocked = false;
  bool child_blocked = false;

 protected:
  void work() override {
    // With a null new set, the call below changes nothing and only reads the worker's current
    // mask.
    sigset_t set;
    ::pthread_sigmask(SIG_BLOCK, nullptr, &set);
    pipe_blocked = sigismember(&set, SIGPIPE);
    child_blocked = sigismember(&set, SIGCHLD);
  }
};

TEST(Jobs, WorkersHaveSigpipeAndSigchldBlocked) {
  // The test keeps its own reference, so the flags written on the worker can still be read after
  // the loop has ended.
  auto job = std::make_shared<SignalMaskJob>();
  run_loop([&]() -> Async<void> { co_await perform_job_in_worker(job, "mask"); });
  EXPECT_TRUE(job->pipe_blocked);
  EXPECT_TRUE(job->child_blocked);
}

}  // namespace
}  // namespace async::internal::event_loop
