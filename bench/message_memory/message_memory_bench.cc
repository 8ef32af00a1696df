// What one large chat message costs the daemon and the task server in memory.
//
//   message_memory_bench [MiB]      (default 15)
//
// For each kind of text (words, and one letter repeated) a fresh release `daemon` with the
// release `server`, a task, the fake chat-completions service as its model and a browser's
// event stream open through the daemon: first a small message (so that everything a turn uses
// exists), then the resident memory of both processes is taken as the idle figure and their
// peak is reset (/proc/PID/clear_refs); then the message of MiB mebibytes goes through the
// daemon's relay into the server, which counts its tokens, saves it, sends it to the model and
// streams its events back through the daemon, and the peak (VmHWM) of each is read once the
// turn has completed. Then one more row for the daemon alone: a task creation whose body is
// that large (its name).
//
// The reference row is the same path with a message of 1 KiB. Each row prints the idle and peak
// figures and their difference, which must stay within 128 MiB.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/local.h"

namespace {

using bench::connect_to;
using bench::die;
using bench::free_port;
using bench::Process;
using bench::send_all;
using bench::status_kib;
using bench::wait_for;

constexpr long kBudgetKib = 128 * 1024;
constexpr const char* kModel = "bench-model";

std::int64_t monotonic_ms() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

std::string post(const std::string& target, int port, const std::string& body) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// Makes the peak start again from what the process holds now.
void reset_peak(pid_t pid) {
  std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5";
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream in(task.path() / "children");
    pid_t child = 0;
    while (in >> child) out.push_back(child);
  }
  return out;
}

// A JSON string literal of plain ASCII text whose only control character is the line feed.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string words(std::size_t bytes) {
  static const char* const kWords[] = {"the",   "server",  "counts", "tokens", "of",
                                       "every", "message", "before", "it",     "sends",
                                       "a",     "request", "to",     "model",  "service",
                                       "while", "daemon",  "relays", "events", "browser"};
  std::string out;
  out.reserve(bytes + 16);
  std::uint32_t state = 1;
  while (out.size() < bytes) {
    state = state * 1103515245u + 12345u;
    out += kWords[(state >> 16) % 20];
    out += (state >> 8) % 13 == 0 ? ".\n" : " ";
  }
  out.resize(bytes);
  return out;
}

struct Figures {
  long daemon_idle, daemon_peak, server_idle, server_peak;
};

// The daemon with one task, the model stand-in and an event stream through the daemon.
class Setup {
 public:
  Setup(const std::string& dir, const std::string& daemon, const std::string& server,
        const std::string& service)
      : dir_(dir) {
    std::filesystem::create_directories(dir_ + "/home/.vornagent/models");
    std::filesystem::create_directories(dir_ + "/proj");
    std::filesystem::create_directories(dir_ + "/work");
    std::filesystem::create_directories(dir_ + "/ui");
    std::ofstream(dir_ + "/ui/index.html") << "<!doctype html>";
    // Enough replies for every turn: each is a plain answer.
    std::string replies;
    for (int i = 0; i < 8; ++i) {
      if (i > 0) replies += ",";
      replies += R"({"kind":"json","body":{"id":"c","created":1,"model":"m","choices":[{"index":0,)"
                 R"("finish_reason":"stop","message":{"role":"assistant","content":"noted"}}]}})";
    }
    std::ofstream(dir_ + "/script.json") << R"({"replies":[)" + replies + "]}";
    int to_service[2], from_service[2];
    if (::pipe2(to_service, O_CLOEXEC) != 0 || ::pipe2(from_service, O_CLOEXEC) != 0) die("pipe");
    service_ = std::make_unique<Process>(
        std::vector<std::string>{"python3", service, "--script", dir_ + "/script.json", "--log",
                                 dir_ + "/requests.jsonl", "--exit-on-stdin-eof"},
        dir_, std::vector<std::string>{}, dir_ + "/service.txt", to_service[0], from_service[1]);
    ::close(to_service[0]);
    ::close(from_service[1]);
    service_stdin_ = to_service[1];
    std::string line;
    char c;
    while (::read(from_service[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(from_service[0]);
    const std::size_t at = line.find("\"base_url\": \"");
    if (at == std::string::npos) die("the model service did not start: " + line);
    const std::string base_url = line.substr(at + 13, line.find('"', at + 13) - at - 13);
    std::ofstream(dir_ + "/home/.vornagent/models/models.json")
        << R"([{"name":")" << kModel
        << R"(","model_name":"m","model_type":"saas/openai","api_key":"k",)"
        << R"("safe_zone_tokens":100000000,"base_url":")" << base_url << R"("}])";
    port_ = free_port();
    daemon_ = std::make_unique<Process>(
        std::vector<std::string>{daemon, "-p", std::to_string(port_), "-s", dir_ + "/ui", server},
        dir_ + "/work", std::vector<std::string>{"HOME=" + dir_ + "/home"}, dir_ + "/daemon.txt");
    if (!wait_for(
            [&]() {
              const int fd = connect_to(port_);
              if (fd >= 0) ::close(fd);
              return fd >= 0;
            },
            30)) {
      die("the daemon does not listen");
    }
  }
  ~Setup() {
    if (events_ >= 0) ::close(events_);
    daemon_.reset();
    ::close(service_stdin_);
    service_.reset();
    std::filesystem::remove_all(dir_);
  }

  int port() const { return port_; }
  pid_t daemon_pid() const { return daemon_->pid(); }
  pid_t server_pid() const { return server_pid_; }

  void create_task() {
    const std::string body =
        R"({"name":"bench","model":")" + std::string(kModel) + R"(","cwd":")" + dir_ + "/proj\"}";
    const auto [status, answer] = bench::exchange(port_, post("/v1/task", port_, body));
    if (status != "HTTP/1.1 201 Created") die("no task: " + status + " " + answer);
    const std::size_t at = answer.find("\"id\":\"");
    id_ = answer.substr(at + 6, 36);
    const std::vector<pid_t> servers = children_of(daemon_->pid());
    if (servers.size() != 1) die("no task server");
    server_pid_ = servers[0];
    events_ = connect_to(port_);
    send_all(events_, "GET /v1/task/" + id_ + "/events HTTP/1.1\r\nHost: 127.0.0.1:" +
                          std::to_string(port_) + "\r\nAccept: text/event-stream\r\n\r\n");
  }

  // Sends a message through the daemon and reads the event stream until its turn completed.
  void converse(const std::string& text) {
    const std::string body = R"({"message":{"role":"user","content":)" + quoted(text) + "}}";
    const auto [status, answer] =
        bench::exchange(port_, post("/v1/task/" + id_ + "/message", port_, body));
    if (status != "HTTP/1.1 200 OK") die("message refused: " + status + " " + answer);
    ++turns_;
    // Only the end of what came is kept: the stream carries the message back.
    char buf[1 << 16];
    while (completed_ < turns_) {
      const ssize_t n = ::recv(events_, buf, sizeof buf, 0);
      if (n <= 0) die("the event stream ended");
      tail_.append(buf, static_cast<std::size_t>(n));
      std::size_t at;
      while ((at = tail_.find("\"msg\":\"RequestCompleted\"")) != std::string::npos) {
        ++completed_;
        tail_.erase(0, at + 10);
      }
      if (tail_.size() > 4096) tail_.erase(0, tail_.size() - 64);
    }
  }

 private:
  std::string dir_;
  std::unique_ptr<Process> service_;
  int service_stdin_ = -1;
  std::unique_ptr<Process> daemon_;
  int port_ = 0;
  std::string id_;
  pid_t server_pid_ = -1;
  int events_ = -1;
  int turns_ = 0;
  int completed_ = 0;
  std::string tail_;
};

std::string scratch_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "message-memory-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die("no temporary directory");
  return pattern;
}

void print_row(const std::string& what, const std::string& process, long idle, long peak) {
  const long more = peak - idle;
  std::printf("%-34s %-7s %9.1f %9.1f %9.1f  %s\n", what.c_str(), process.c_str(), idle / 1024.0,
              peak / 1024.0, more / 1024.0, more <= kBudgetKib ? "within" : "OVER");
}

// One message of `text` through a fresh set-up; the figures of both processes.
Figures message_row(const std::string& text, const std::string& daemon, const std::string& server,
                    const std::string& service) {
  Setup setup(scratch_dir(), daemon, server, service);
  setup.create_task();
  setup.converse("hello");
  Figures f{};
  f.daemon_idle = status_kib(setup.daemon_pid(), "VmRSS:");
  f.server_idle = status_kib(setup.server_pid(), "VmRSS:");
  reset_peak(setup.daemon_pid());
  reset_peak(setup.server_pid());
  setup.converse(text);
  f.daemon_peak = status_kib(setup.daemon_pid(), "VmHWM:");
  f.server_peak = status_kib(setup.server_pid(), "VmHWM:");
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const double mib = argc > 1 ? std::atof(argv[1]) : 15.0;
  if (!(mib > 0) || mib > 15.5) die("give a size in MiB above 0 and at most 15.5");
  const auto bytes = static_cast<std::size_t>(mib * 1024 * 1024);
  const std::string daemon = DAEMON, server = SERVER, service = FAKE_CHAT_SERVICE;
  std::printf("one message through the daemon into the server (RSS in MiB; budget 128 MiB)\n");
  std::printf("%-34s %-7s %9s %9s %9s\n", "message", "process", "idle", "peak", "more");
  struct Row {
    std::string what;
    std::string text;
  };
  const Row rows[] = {
      {"reference: 1 KiB of words", words(1024)},
      {"words, " + std::to_string(bytes) + " bytes", words(bytes)},
      {"one letter, " + std::to_string(bytes) + " bytes", std::string(bytes, 'a')},
  };
  for (const Row& row : rows) {
    const std::int64_t started = monotonic_ms();
    const Figures f = message_row(row.text, daemon, server, service);
    print_row(row.what, "daemon", f.daemon_idle, f.daemon_peak);
    print_row(row.what, "server", f.server_idle, f.server_peak);
    std::printf("%-34s (%.1f s)\n", "", (monotonic_ms() - started) / 1000.0);
    std::fflush(stdout);
  }
  {
    Setup setup(scratch_dir(), daemon, server, service);
    const long idle = status_kib(setup.daemon_pid(), "VmRSS:");
    reset_peak(setup.daemon_pid());
    std::string dir = scratch_dir();
    const std::string body = R"({"name":)" + quoted(words(bytes)) + R"(,"model":")" + kModel +
                             R"(","cwd":")" + dir + "\"}";
    const auto [status, answer] =
        bench::exchange(setup.port(), post("/v1/task", setup.port(), body));
    if (status != "HTTP/1.1 201 Created") die("no task: " + status + " " + answer.substr(0, 200));
    print_row("task creation, " + std::to_string(body.size()) + " bytes", "daemon", idle,
              status_kib(setup.daemon_pid(), "VmHWM:"));
    std::filesystem::remove_all(dir);
  }
  return 0;
}
