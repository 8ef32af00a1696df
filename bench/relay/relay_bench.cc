// The daemon's event relay under load.
//
//   relay_bench [--rate R] [events ...]      (default: 10000 1000 100000)
//
// For each count N: the real `daemon` (release build) with the producer (producer.cc) as its
// exec path; one task; 100 listeners on /v1/task/<id>/events, 10 of which read slowly (a
// receive buffer of 4 KiB, 1 KiB every 10 ms), so that the relay and the producer hold them
// back; then N records are produced, as fast as the producer can (a proxy that cannot keep up
// shows it as delays that grow with N, the queue in front of it), or at R records per second.
// The run ends when every fast listener has the last one.
// Before it, two reference rows: the same listeners directly on the producer's /v1/events, no
// daemon between, and through nginx (one process, unbuffered) as the proxy of a producer of
// its own, the same job as the daemon's relay (`bench/setup` installs nginx; without it the
// row says so).
//
// Printed per row: records delivered per second to all listeners together (from the first
// record produced to the last one at the last fast listener), the p50 and p99 delay from
// production to arrival at the fast listeners, how many records a slow listener had got by
// then, and the peak resident memory (VmHWM) of the proxy (daemon or nginx) and the producer. The
// producer keeps every record for late listeners, so its memory grows with N; nothing should grow
// with the slow listeners.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/local.h"

namespace {

using bench::connect_to;
using bench::die;
using bench::free_port;
using bench::monotonic_ns;
using bench::Process;
using bench::send_all;
using bench::status_kib;
using bench::wait_for;
using bench::wait_until_listening;

constexpr int kListeners = 100;
constexpr int kSlowListeners = 10;
constexpr int kSlowBufferBytes = 4096;
constexpr std::size_t kSlowReadBytes = 1024;
constexpr int kSlowEveryMs = 10;
constexpr const char* kModel = "relay-producer";

std::string request(const std::string& method, const std::string& target, int port,
                    const std::string& body = "") {
  std::string out =
      method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (method == "POST") {
    out +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return out + "\r\n" + body;
}

// One event-stream listener: reads the chunked stream and notes, for each record, its "seq"
// and the delay from its "t" to its arrival.
class Listener {
 public:
  Listener(int fd, bool slow) : fd_(fd), slow_(slow) {
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }
  ~Listener() { ::close(fd_); }

  int fd() const { return fd_; }
  bool slow() const { return slow_; }
  long long last_seq() const { return last_seq_; }
  long long received() const { return received_; }
  std::vector<std::int64_t>& delays() { return delays_; }

  // Reads what there is, up to `max` bytes; false when the stream has ended.
  bool read(std::size_t max) {
    char buf[65536];
    while (max > 0) {
      const ssize_t n = ::recv(fd_, buf, std::min(max, sizeof buf), 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      const std::int64_t now = monotonic_ns();
      raw_.append(buf, static_cast<std::size_t>(n));
      max -= static_cast<std::size_t>(n);
      parse(now);
    }
    return true;
  }

 private:
  // Takes the framing off what has come and handles every whole event.
  void parse(std::int64_t now) {
    if (!head_done_) {
      const std::size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return;
      if (!raw_.starts_with("HTTP/1.1 200 ")) die("stream refused: " + raw_.substr(0, end));
      raw_.erase(0, end + 4);
      head_done_ = true;
    }
    std::size_t at = 0;
    while (true) {
      if (chunk_left_ == 0) {
        const std::size_t line = raw_.find("\r\n", at);
        if (line == std::string::npos) break;
        chunk_left_ = std::stoul(raw_.substr(at, line - at), nullptr, 16) + 2;
        at = line + 2;
      }
      const std::size_t take = std::min(chunk_left_, raw_.size() - at);
      body_.append(raw_, at, take);
      chunk_left_ -= take;
      at += take;
      if (chunk_left_ > 0) break;
      body_.resize(body_.size() - 2);  // the chunk's CR LF
    }
    raw_.erase(0, at);
    std::size_t start = 0;
    while (true) {
      const std::size_t end = body_.find("\n\n", start);
      if (end == std::string::npos) break;
      record(std::string_view(body_).substr(start, end - start), now);
      start = end + 2;
    }
    body_.erase(0, start);
  }

  void record(std::string_view event, std::int64_t now) {
    const std::size_t seq = event.find("\"seq\":");
    const std::size_t t = event.find("\"t\":");
    if (seq == std::string_view::npos || t == std::string_view::npos) return;
    last_seq_ = std::atoll(event.data() + seq + 6);
    if (last_seq_ < 0) return;
    ++received_;
    if (!slow_) delays_.push_back(now - std::atoll(event.data() + t + 4));
  }

  int fd_;
  bool slow_;
  std::string raw_;
  std::string body_;
  std::size_t chunk_left_ = 0;
  bool head_done_ = false;
  long long last_seq_ = -2;
  long long received_ = 0;
  std::vector<std::int64_t> delays_;
};

struct Row {
  double delivered_per_second = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  long long slow_received = 0;
};

// Opens the listeners on `port` at `target`, waits until each has its stream open, has
// `produce` start the records, and reads until every fast listener has the last one.
template <class F>
Row listen_and_measure(int port, const std::string& target, long long events, F produce) {
  std::vector<std::unique_ptr<Listener>> listeners;
  for (int i = 0; i < kListeners; ++i) {
    const bool slow = i % (kListeners / kSlowListeners) == 0;
    const int fd = connect_to(port, slow ? kSlowBufferBytes : 0);
    if (fd < 0) die("cannot connect a listener");
    send_all(fd, request("GET", target, port));
    listeners.push_back(std::make_unique<Listener>(fd, slow));
  }
  // Every stream is open once its first record (seq -1) is in.
  const bool open = wait_for(
      [&]() {
        bool all = true;
        for (auto& l : listeners) {
          if (!l->read(1 << 20)) die("a stream ended before it began");
          all = all && l->last_seq() == -1;
        }
        return all;
      },
      30);
  if (!open) die("the streams did not open");

  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  for (auto& l : listeners) {
    if (l->slow()) continue;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = l.get();
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, l->fd(), &ev);
  }
  const std::int64_t start = monotonic_ns();
  produce();
  int fast_left = kListeners - kSlowListeners;
  std::int64_t next_slow = start;
  std::int64_t end = start;
  while (fast_left > 0) {
    epoll_event ready[128];
    const int n = ::epoll_wait(epoll, ready, 128, kSlowEveryMs);
    for (int i = 0; i < n; ++i) {
      auto* l = static_cast<Listener*>(ready[i].data.ptr);
      const bool was_done = l->last_seq() == events - 1;
      if (!l->read(1 << 20)) die("a fast stream ended");
      if (!was_done && l->last_seq() == events - 1) {
        --fast_left;
        end = monotonic_ns();
      }
    }
    if (monotonic_ns() >= next_slow) {
      for (auto& l : listeners) {
        if (l->slow() && !l->read(kSlowReadBytes)) die("a slow stream ended");
      }
      next_slow += kSlowEveryMs * 1'000'000LL;
    }
  }
  ::close(epoll);

  Row row;
  std::vector<std::int64_t> delays;
  long long delivered = 0;
  for (auto& l : listeners) {
    delivered += l->received();
    if (l->slow()) row.slow_received += l->received();
    delays.insert(delays.end(), l->delays().begin(), l->delays().end());
  }
  row.slow_received /= kSlowListeners;
  std::sort(delays.begin(), delays.end());
  auto percentile = [&](double p) {
    return delays.empty()
               ? 0.0
               : static_cast<double>(
                     delays[static_cast<std::size_t>(p * static_cast<double>(delays.size() - 1))]) /
                     1e6;
  };
  row.p50_ms = percentile(0.50);
  row.p99_ms = percentile(0.99);
  row.delivered_per_second =
      static_cast<double>(delivered) / (static_cast<double>(end - start) / 1e9);
  return row;
}

// Records per second the producer is asked for; 0: as fast as it can.
long long g_rate = 0;

std::string message_body(long long events) {
  return R"({"message":{"role":"user","content":")" + std::to_string(events) + " " +
         std::to_string(g_rate) + R"("}})";
}

void print_row(long long events, const char* path, const Row& row, long proxy_kib,
               long producer_kib) {
  const std::string proxy = proxy_kib < 0 ? "-" : std::to_string(proxy_kib / 1024) + " MiB";
  std::printf("%8lld  %-20s %12.0f %9.2f %9.2f %10lld %13s %15s\n", events, path,
              row.delivered_per_second, row.p50_ms, row.p99_ms, row.slow_received, proxy.c_str(),
              (std::to_string(producer_kib / 1024) + " MiB").c_str());
  std::fflush(stdout);
}

struct Scratch {
  std::string root;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "relay_bench.XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) die("mkdtemp failed");
    root = pattern;
    std::filesystem::create_directories(root + "/home/.vornagent/models");
    std::filesystem::create_directories(root + "/project");
    std::ofstream(root + "/home/.vornagent/models/models.json")
        << R"([{"name": ")" << kModel
        << R"(", "model_name": "none", "model_type": "saas/openai", "api_key": "none",)"
        << R"( "base_url": "http://127.0.0.1:9/v1"}])";
  }
  ~Scratch() { std::filesystem::remove_all(root); }
};

// The listeners directly on a producer started here.
void direct_row(long long events) {
  Scratch scratch;
  const int port = free_port();
  Process producer_process({RELAY_PRODUCER, "--model", kModel, "--port", std::to_string(port)},
                           scratch.root + "/project", {}, scratch.root + "/producer.log");
  wait_until_listening(port, "the producer");
  const Row row = listen_and_measure(port, "/v1/events", events, [&]() {
    bench::exchange(port, request("POST", "/v1/message", port, message_body(events)));
  });
  print_row(events, "direct (reference)", row, -1, status_kib(producer_process.pid(), "VmHWM:"));
}

// Where nginx is, or empty.
std::string nginx_path() {
  for (const char* p : {"/usr/sbin/nginx", "/usr/local/sbin/nginx", "/usr/bin/nginx"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

// The listeners through nginx as the proxy of a producer started here: one process, as the
// daemon is, passing the stream on as it comes (no buffering of responses).
void nginx_row(long long events) {
  const std::string nginx = nginx_path();
  if (nginx.empty()) {
    std::printf("%8lld  %-20s (nginx is not installed: bench/setup installs it)\n", events,
                "nginx (reference)");
    return;
  }
  Scratch scratch;
  const int producer_port = free_port();
  Process producer_process(
      {RELAY_PRODUCER, "--model", kModel, "--port", std::to_string(producer_port)},
      scratch.root + "/project", {}, scratch.root + "/producer.log");
  wait_until_listening(producer_port, "the producer");
  const int port = free_port();
  const std::string temp = scratch.root + "/nginx";
  std::filesystem::create_directories(temp);
  const std::string config = scratch.root + "/nginx.conf";
  std::ofstream(config) << bench::nginx_config_opening(temp)
                        << "  server {\n    listen 127.0.0.1:" << port << ";\n"
                        << "    location / {\n"
                        << "      proxy_pass http://127.0.0.1:" << producer_port << ";\n"
                        << "      proxy_http_version 1.1;\n"
                        << "      proxy_set_header Connection \"\";\n"
                        << "      proxy_buffering off;\n"
                        << "      proxy_read_timeout 1h;\n"
                        << "    }\n  }\n}\n";
  Process proxy({nginx, "-p", temp, "-c", config}, scratch.root, {}, scratch.root + "/nginx.log");
  wait_until_listening(port, "nginx");
  const Row row = listen_and_measure(port, "/v1/events", events, [&]() {
    bench::exchange(producer_port,
                    request("POST", "/v1/message", producer_port, message_body(events)));
  });
  print_row(events, "nginx (reference)", row, status_kib(proxy.pid(), "VmHWM:"),
            status_kib(producer_process.pid(), "VmHWM:"));
}

// The listeners through the daemon's relay to the producer it started for one task.
void relay_row(long long events) {
  Scratch scratch;
  const int port = free_port();
  Process daemon({DAEMON, "-p", std::to_string(port), RELAY_PRODUCER}, scratch.root + "/project",
                 {"HOME=" + scratch.root + "/home"}, scratch.root + "/daemon.log");
  wait_until_listening(port, "the daemon");
  const auto [status, body] =
      bench::exchange(port, request("POST", "/v1/task", port,
                                    R"({"name":"bench","model":")" + std::string(kModel) +
                                        R"(","cwd":")" + scratch.root + "/project\"}"));
  const std::size_t id_at = body.find("\"id\":\"");
  if (status.find(" 201 ") == std::string::npos || id_at == std::string::npos) {
    die("task not created: " + status + " " + body);
  }
  const std::string id = body.substr(id_at + 6, 36);
  const Row row = listen_and_measure(port, "/v1/task/" + id + "/events", events, [&]() {
    bench::exchange(port,
                    request("POST", "/v1/task/" + id + "/message", port, message_body(events)));
  });
  pid_t producer = 0;
  std::ifstream(scratch.root + "/project/producer.pid") >> producer;
  if (producer <= 0) die("the producer wrote no process id");
  print_row(events, "through the daemon", row, status_kib(daemon.pid(), "VmHWM:"),
            status_kib(producer, "VmHWM:"));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--rate" && i + 1 < argc) {
      g_rate = std::atoll(argv[++i]);
    } else {
      counts.push_back(std::atoll(argv[i]));
    }
  }
  if (counts.empty()) counts = {10'000, 1'000, 100'000};
  ::signal(SIGPIPE, SIG_IGN);
  std::printf("%d event-stream listeners, %d of them reading %zu bytes every %d ms; records %s\n",
              kListeners, kSlowListeners, kSlowReadBytes, kSlowEveryMs,
              g_rate > 0 ? ("at " + std::to_string(g_rate) + " per second").c_str()
                         : "as fast as the producer can");
  std::printf("%8s  %-20s %12s %9s %9s %10s %13s %15s\n", "events", "path", "delivered/s", "p50 ms",
              "p99 ms", "slow got", "proxy VmHWM", "producer VmHWM");
  for (long long events : counts) {
    direct_row(events);
    nginx_row(events);
    relay_row(events);
  }
  return 0;
}
