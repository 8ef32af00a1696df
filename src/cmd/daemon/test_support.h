// Child processes and blocking loopback HTTP for the daemon's whole-program tests: the real
// `daemon` (and through it the real `server`) run as children in temporary directories, their
// output collected in a file, and the tests talk to them over plain sockets.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "testing/raw_http/raw_http.h"

extern char** environ;

namespace tavik::cmd::daemon::test {

inline const std::string kDaemon = TAVIK_BINARY_DIR "/src/cmd/daemon/daemon";

using Env = std::vector<std::pair<std::string, std::string>>;

// A child process; killed and reaped with the object unless it was waited for.
class Child {
 public:
  // `env` replaces or adds variables of the test's environment, `unset` removes some.
  Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
        const Env& env, const std::string& output_file,
        const std::vector<std::string>& unset = {}) {
    std::vector<std::string> argv_text = {program};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      bool replaced = false;
      for (const auto& [name, value] : env) replaced |= entry.starts_with(name + "=");
      for (const std::string& name : unset) replaced |= entry.starts_with(name + "=");
      if (!replaced) env_text.push_back(entry);
    }
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Opened here, so that the child has nothing to do between fork and exec but what is safe.
    const int out = ::open(output_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      // A test that crashes takes its children with it: none is left listening on a port.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      // The test's own blocked signals (the runtime blocks some) are not the child's business.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      if (::chdir(cwd.c_str()) != 0) ::_exit(127);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(in);
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const { return pid_; }
  void signal(int number) const { ::kill(pid_, number); }

  // The exit status (128 plus the signal for a child killed by one), or none when it is still
  // running after `limit_ms`.
  std::optional<int> wait_for(std::int64_t limit_ms) {
    if (status_) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (true) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The children of a process, by their process ids.
inline std::vector<int> children_of(int pid) {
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

inline std::string read_text(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Polls until `done` holds or `limit_ms` passes.
template <class F>
bool poll_until(F done, std::int64_t limit_ms = 20'000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline int blocking_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  timeval guard{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  return fd;
}

inline bool accepts(int port) {
  int fd = blocking_connect(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Whether listeners could be opened on `port` on both loopback addresses now (as the daemon's
// port search probes it), or on the IPv4 one with port 0: then the port the system chose, and
// 0 when that fails. Like the daemon's listeners, the probes reuse addresses, so a port whose
// closed connections linger counts as free.
inline int bind_loopback(int port) {
  const int reuse = 1;
  int v4 = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::setsockopt(v4, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bool ok = ::bind(v4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(v4, reinterpret_cast<sockaddr*>(&a), &len) == 0;
  if (ok) {
    int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(v6, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in6 b{};
    b.sin6_family = AF_INET6;
    b.sin6_addr = in6addr_loopback;
    b.sin6_port = a.sin_port;
    ok = ::bind(v6, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0;
    ::close(v6);
  }
  ::close(v4);
  return ok ? ntohs(a.sin_port) : 0;
}

// A port that nothing held on either loopback address a moment ago.
inline int free_port() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (int port = bind_loopback(0)) return port;
  }
  return 0;
}

inline void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// Reads until `until` has come (or the end); returns everything read.
inline std::string read_until(int fd, std::string& seen, const std::string& until) {
  while (until.empty() || seen.find(until) == std::string::npos) {
    char buf[4096];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    seen.append(buf, static_cast<std::size_t>(n));
  }
  return seen;
}

// One request on a fresh connection, read to the end.
inline Answer http(int port, const RawRequest& request) {
  int fd = blocking_connect(port);
  if (fd < 0) return {};
  write_all(fd, request_text(request, port));
  std::string seen;
  read_until(fd, seen, "");
  ::close(fd);
  return parse_answer(seen);
}

}  // namespace tavik::cmd::daemon::test
