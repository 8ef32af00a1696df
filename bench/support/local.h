// What the benchmarks that drive whole executables share: loopback ports, one raw request on a
// fresh connection, child processes with their output in a file, and /proc's memory figures.
//
// Everything here is plain POSIX, blocking and fatal on failure (`die`): a benchmark that cannot
// set up has nothing to measure.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// Prints "<program>: <why>" on standard error and exits 1.
[[noreturn]] void die(const std::string& why);

std::int64_t monotonic_ns();

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

// A connection to 127.0.0.1:port, or -1 when nothing accepts there. `receive_buffer` > 0 fixes
// the socket's receive buffer (the kernel then does not grow it).
int connect_to(int port, int receive_buffer = 0);

void send_all(int fd, std::string_view bytes);

// `bytes` as one request on a fresh connection; the answer's status line and its body, taken
// from its chunks.
std::pair<std::string, std::string> exchange(int port, const std::string& bytes);

// Asks `done` every 10 ms until it says yes (true) or `seconds` have passed (false).
template <class F>
bool wait_for(F done, int seconds) {
  const std::int64_t end = monotonic_ns() + std::int64_t{seconds} * 1'000'000'000;
  while (!done()) {
    if (monotonic_ns() >= end) return false;
    ::usleep(10'000);
  }
  return true;
}

// Waits up to 30 s for 127.0.0.1:port to accept; dies naming `who` when it does not.
void wait_until_listening(int port, const std::string& who);

// A child process, started from the PATH in `cwd` with the environment plus `env`
// ("NAME=value", each replacing a variable of that name); its standard error, and its standard
// output unless `stdout_fd` is given, are appended to the file `output`. The keys that would
// replace the models' own (OPENAI_API_KEY, OPENROUTER_API_KEY, MODEL_NAME) are never passed
// on, so no benchmark sends the user's key anywhere. Stopped with SIGTERM and reaped with the
// object.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& cwd,
          const std::vector<std::string>& env, const std::string& output, int stdin_fd = -1,
          int stdout_fd = -1);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The start of a configuration for nginx as a benchmark reference: one process in the
// foreground, no access log, its pid, error log and temporary files under `temp`, up to the
// opened `http {` block, which the caller fills and closes.
std::string nginx_config_opening(const std::string& temp);

// A figure of /proc/<pid>/status in KiB ("VmRSS:", "VmHWM:"); -1 when it is not there.
long status_kib(pid_t pid, const char* field);

}  // namespace bench
