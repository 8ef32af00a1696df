/*
 * Starts child processes and talks to them over loopback TCP with plain blocking calls. A caller
 * can take a port from `free_port`, start a server with `Process`, hold on in
 * `wait_until_listening` and then use `exchange`, which sends one request and decodes the chunked
 * answer. Most failures end the program through `die`; `connect_to` and `status_kib` return -1
 * instead, which lets the waiting code probe again.
 */
#include "bench/support/local.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char** environ;

namespace bench {

namespace {

// The trailing '=' makes the prefix test match whole names: "MODEL_NAME=" does not drop a variable
// called MODEL_NAME_2.
constexpr const char* kNeverPassed[] = {"OPENAI_API_KEY=", "OPENROUTER_API_KEY=", "MODEL_NAME="};

sockaddr_in loopback(int port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

void die(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

std::int64_t monotonic_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // `tv_sec` is widened before the multiplication so the product is computed in 64 bits: 2 s and 5
  // ns give 2'000'000'005.
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// Binding to port 0 makes the kernel choose a port, which `getsockname` reads back. Closing the
// socket gives the port up so that a server can bind it.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    die("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int connect_to(int port, int receive_buffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Set before `connect`, because the TCP window scale is settled during the handshake.
  if (receive_buffer > 0) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  }
  const sockaddr_in addr = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // `send` may take only part of the bytes, so the loop drops what went out and continues.
    // MSG_NOSIGNAL turns a closed peer into an error that reaches `die`, where SIGPIPE would end
    // the program without a message.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die("send failed");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::pair<std::string, std::string> exchange(int port, const std::string& bytes) {
  const int fd = connect_to(port);
  if (fd < 0) die("cannot connect to port " + std::to_string(port));
  send_all(fd, bytes);
  std::string raw;
  static char buf[65536];
  // Until the last chunk, or the end for an answer that closes the connection.
  while (raw.find("\r\n0\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const std::size_t head = raw.find("\r\n\r\n");
  if (head == std::string::npos) die("no answer: " + raw.substr(0, 200));
  std::string body;
  std::size_t at = head + 4;
  while (true) {
    const std::size_t line = raw.find("\r\n", at);
    if (line == std::string::npos) break;
    // Sizes are hexadecimal: "1a" means 26 bytes of data after the line's CRLF, and the next size
    // line starts 2 bytes past them, behind the data's own CRLF. Size 0 ends the body.
    const std::size_t size = std::stoul(raw.substr(at, line - at), nullptr, 16);
    if (size == 0) break;
    body += raw.substr(line + 2, size);
    at = line + 2 + size + 2;
  }
  return {raw.substr(0, raw.find("\r\n")), body};
}

void wait_until_listening(int port, const std::string& who) {
  const bool listening = wait_for(
      [&]() {
        // Each probe is a real connection closed at once, so the server sees connections that
        // carry no request.
        const int fd = connect_to(port);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      30);
  if (!listening) die(who + " does not listen on port " + std::to_string(port));
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env, const std::string& output, int stdin_fd,
                 int stdout_fd) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const char* name : kNeverPassed) replaced |= entry.starts_with(name);
    // "PATH=/x" is cut to "PATH=", which leaves PATH_INFO alone. Entries must contain '=': without
    // it `npos + 1` wraps to 0, and the empty prefix matches every inherited variable.
    for (const std::string& x : env) replaced |= entry.starts_with(x.substr(0, x.find('=') + 1));
    if (!replaced) entries.push_back(entry);
  }
  // The name filter covers inherited variables only; what the caller lists in `env` is added as it
  // stands.
  entries.insert(entries.end(), env.begin(), env.end());
  // The spawn call takes mutable `char*` arrays ended by null. The pointers refer into these
  // strings, so neither vector may change once they are collected.
  std::vector<std::string> argv_text = argv;
  std::vector<char*> argv_p;
  for (std::string& a : argv_text) argv_p.push_back(a.data());
  argv_p.push_back(nullptr);
  std::vector<char*> env_p;
  for (std::string& e : entries) env_p.push_back(e.data());
  env_p.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child performs these actions in order. Descriptor 2 is opened first because descriptor 1
  // may be copied from it, and the directory changes last, so a relative `output` is resolved
  // against the parent's directory, not `cwd`.
  posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, stdout_fd >= 0 ? stdout_fd : 2, 1);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // `posix_spawnp` returns the error number itself, hence the comparison with 0.
  const int failed =
      ::posix_spawnp(&pid_, argv_p[0], &actions, nullptr, argv_p.data(), env_p.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) die("cannot start " + argv[0]);
}

// The wait has no timeout: the destructor returns only once the child has exited.
Process::~Process() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

// With both the daemon and the master process off, the spawned process is the one that serves, so
// `status_kib` on its pid measures the server itself.
std::string nginx_config_opening(const std::string& temp) {
  return "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         "pid " +
         temp +
         "/nginx.pid;\n"
         "error_log " +
         temp +
         "/error.log warn;\n"
         "events { worker_connections 4096; }\n"
         "http {\n  access_log off;\n"
         "  client_body_temp_path " +
         temp +
         "/body;\n"
         "  proxy_temp_path " +
         temp +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         temp +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         temp +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         temp + "/scgi;\n";
}

long status_kib(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // `atol` skips the blanks and stops at the unit: "VmRSS:   5120 kB" gives 5120. `field` must
    // include the colon, or the conversion would start on it and give 0.
    if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

}  // namespace bench
