// The real `server` executable as a child of a test: started with chosen arguments, working
// directory and environment, its standard output read line by line, signalled and reaped.
// Standard error stays the test's own, so what the sanitizers report shows in the test log.
// Every wait has a limit, so a server that hangs fails the test instead of holding it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace tavik::cmd::server::test {

// The built executable.
inline std::string server_binary() {
  return std::string(TAVIK_BINARY_DIR) + "/src/cmd/server/server";
}

// The test's environment without the model keys and MODEL_NAME, with HOME set to `home` and
// the toolchain stand-ins first on PATH.
inline std::vector<std::string> server_environment(const std::string& home) {
  std::vector<std::string> env;
  std::string path;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "OPENAI_API_KEY" || name == "OPENROUTER_API_KEY" || name == "MODEL_NAME" ||
        name == "HOME") {
      continue;
    }
    if (name == "PATH") {
      path = entry.substr(5);
      continue;
    }
    env.push_back(entry);
  }
  env.push_back("HOME=" + home);
  env.push_back("PATH=" + std::string(TAVIK_SOURCE_DIR) + "/testing/fake_toolchain/bin:" + path);
  return env;
}

// A command line of any program, for a test that starts the server through another one.
struct Program {
  std::vector<std::string> argv;
};

class ServerProcess {
 public:
  // The server with `args`.
  ServerProcess(const std::vector<std::string>& args, const std::string& cwd,
                const std::vector<std::string>& env)
      : ServerProcess(Program{with_server(args)}, cwd, env) {}

  explicit ServerProcess(const Program& program, const std::string& cwd,
                         const std::vector<std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    std::vector<std::string> argv_text = program.argv;
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) {
      std::abort();
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = out[0];
  }
  ~ServerProcess() {
    if (!status_) {
      ::kill(pid_, SIGKILL);
      wait(10'000);
    }
    ::close(out_);
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  int pid() const { return pid_; }

  // The next line of standard output without its line feed; none at the end of the output or
  // when `timeout_ms` passes first.
  std::optional<std::string> line(int timeout_ms = 10'000) {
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

  // Everything left on standard output until its end.
  std::string rest(int timeout_ms = 10'000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof_ && fill(deadline)) {
    }
    std::string out = std::move(buffer_);
    buffer_.clear();
    return out;
  }

  void signal(int sig) { ::kill(pid_, sig); }

  // After `wait`: the process ended by returning from main or calling exit, not by a signal.
  bool exited() const { return exited_; }

  // The exit code, or 128 + the signal that ended it; none when `timeout_ms` passes first.
  std::optional<int> wait(int timeout_ms = 10'000) {
    if (status_) return status_;
    for (int waited = 0; waited <= timeout_ms; waited += 5) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = WIFEXITED(status);
        status_ = exited_ ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return status_;
      }
      ::usleep(5'000);
    }
    return std::nullopt;
  }

  // Reads the start lines and returns the port from "[INFO] Visit http://localhost:N/"; 0 when
  // it does not come.
  int port() {
    while (std::optional<std::string> l = line()) {
      const std::string visit = "[INFO] Visit http://localhost:";
      if (l->rfind(visit, 0) == 0) return std::atoi(l->c_str() + visit.size());
    }
    return 0;
  }

 private:
  static std::vector<std::string> with_server(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {server_binary()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // One read; false when the deadline passed.
  bool fill(std::chrono::steady_clock::time_point deadline) {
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

  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
  bool eof_ = false;
  std::optional<int> status_;
  bool exited_ = false;
};

}  // namespace tavik::cmd::server::test
