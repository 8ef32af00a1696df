/*
 * Runs a program as a child of the test, with its own directory, environment and output, and lets
 * the test read that output and await the exit under time limits. Output goes either into a pipe,
 * which fill() moves into buffer_ for line() and rest() to take from, or straight into a file.
 * wait() reaps the child and keeps its status; a child not reaped by then is killed by the
 * destructor. Failures to set up the child abort the test program.
 */
#include "testing/child_process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

extern char** environ;

namespace tavik_testing {

std::vector<std::string> environment(const Env& set, const std::vector<std::string>& unset) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // The "=" is part of the match, so setting HOME leaves a variable such as HOMEPAGE alone.
    // Inherited entries are dropped before the new ones are added, so no name in `set` appears
    // twice.
    for (const auto& [name, value] : set) replaced |= entry.starts_with(name + "=");
    for (const std::string& name : unset) replaced |= entry.starts_with(name + "=");
    if (!replaced) out.push_back(entry);
  }
  for (const auto& [name, value] : set) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> isolated_environment(const std::string& home) {
  const char* path = std::getenv("PATH");
  // The fake toolchain comes first in PATH, so its programs are found before installed ones of the
  // same name.
  return environment(
      {{"HOME", home},
       {"PATH", std::string(TAVIK_FAKE_TOOLCHAIN_BIN) + ":" + (path ? path : "/usr/bin:/bin")}},
      {"OPENAI_API_KEY", "OPENROUTER_API_KEY", "MODEL_NAME"});
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::vector<std::string>& env) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the new program; the copies dup2 makes in the child
  // do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
  start(program, args, cwd, env, out[1], 2);
  ::close(out[1]);
  // The parent's copy of the write end is closed by now; while it was open, reading would never
  // have reached the end of the output.
  out_ = out[0];
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& cwd, const std::vector<std::string>& env,
                           const std::string& output_file) {
  const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) std::abort();
  start(program, args, cwd, env, out, out);
  ::close(out);
  // There is no pipe to read, so line() and rest() must return at once.
  eof_ = true;
}

void ChildProcess::start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& cwd, const std::vector<std::string>& env, int out,
                         int err) {
  // Everything is made here, so that the child has nothing to do between fork and exec but
  // what is safe in a copy of a process with threads.
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers go into argv_text's own strings, so they are taken only once that vector has
  // stopped growing.
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_text = env;
  std::vector<char*> envp;
  for (std::string& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) std::abort();
  pid_ = ::fork();
  if (pid_ < 0) std::abort();
  // The parent-death signal follows the thread that called fork: when that thread ends, the child
  // is killed, even if the test process lives on.
  if (pid_ == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::dup2(in, 0);
    ::dup2(out, 1);
    // 2 means that the child keeps the test's own stderr, which it has already inherited.
    if (err != 2) ::dup2(err, 2);
    // The test's own blocked signals (the runtime blocks some) are not the child's business.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failed chdir ends with 127, just like a failed exec. _exit skips the exit handlers and
    // stdio buffers copied from the test.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(in);
}

ChildProcess::~ChildProcess() {
  // Once wait() has reaped the child, its pid may belong to another process, so it must not be
  // signalled here.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
}

void ChildProcess::signal(int number) const {
  ::kill(pid_, number);
}

// The time limit covers the whole call, not each read. Lines already buffered are returned even
// after the end of the output; a last piece without a newline stays for rest().
std::optional<std::string> ChildProcess::line(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    const std::size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    if (eof_ || !fill(deadline)) return std::nullopt;
  }
}

// When time runs out, this returns what has arrived so far.
std::string ChildProcess::rest(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!eof_ && fill(deadline)) {
  }
  std::string out = std::move(buffer_);
  buffer_.clear();
  return out;
}

std::optional<int> ChildProcess::wait(std::int64_t timeout_ms) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = WIFEXITED(status);
      // Death by a signal is reported as 128 plus its number, as shells do: SIGKILL gives 137.
      // exited_ tells this apart from a plain exit with 137.
      status_ = exited_ ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// True means that the caller should look again, at new bytes or at eof_; false means that time ran
// out or poll failed.
bool ChildProcess::fill(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
  char chunk[4096];
  const ssize_t n = ::read(out_, chunk, sizeof chunk);
  if (n <= 0) {
    eof_ = true;
    return true;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

// Each thread has its own list of the children it started, so all tasks are read. Only direct
// children are found, and a process that is gone gives an empty result through `error` instead of
// an exception.
std::vector<int> children_of(int pid) {
  std::vector<int> out;
  std::error_code error;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    std::ifstream in(task.path() / "children");
    int child = 0;
    while (in >> child) out.push_back(child);
  }
  return out;
}

}  // namespace tavik_testing
