/*
 * Runs a Python service as a child process and reads its traffic back from the log file it is told
 * to write. The constructor has to work in order: the directory and script must exist before the
 * child gets their paths, and the port is known only once the child has printed its first line.
 * The queries keep no copy: requests() parses the whole log on each call, and attempts() and
 * refusals() filter its result.
 */
#include "testing/fake_chat_service/fake_chat_service.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tavik_testing {

namespace {

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "fake chat service: %s\n", why.c_str());
  std::abort();
}

}  // namespace

FakeChatService::FakeChatService(const nlohmann::ordered_json& script,
                                 FakeChatServiceOptions options) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "fake_chat_service.XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  dir_ = pattern;
  std::ofstream(dir_ + "/script.json") << script.dump();

  int in[2];
  int out[2];
  // Close-on-exec covers all four ends, so the child keeps only the copies that dup2 puts on 0 and
  // 1. If it inherited in[1] as well, it would hold its own standard input open and never see it
  // end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) fail("pipe2 failed");

  std::vector<std::string> args = {"python3",
                                   TAVIK_FAKE_CHAT_SERVICE,
                                   "--script",
                                   dir_ + "/script.json",
                                   "--log",
                                   dir_ + "/requests.jsonl",
                                   "--base-path",
                                   options.base_path,
                                   "--exit-on-stdin-eof"};
  if (options.cert_file) args.insert(args.end(), {"--cert", *options.cert_file});
  if (options.key_file) args.insert(args.end(), {"--key", *options.key_file});
  if (options.strict) args.push_back("--strict");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, which must not change from here until the spawn.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const int rc = ::posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  // The parent then drops the child's ends. If it kept out[1], the read below would wait for ever
  // on a child that died before printing its line.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) fail("cannot start python3");
  stdin_fd_ = in[1];
  stdout_fd_ = out[0];

  std::string line;
  char c;
  while (::read(stdout_fd_, &c, 1) == 1 && c != '\n') line += c;
  // With exceptions off, an empty or garbled line parses to a discarded value, which is no object
  // and so ends in fail().
  const auto ready = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!ready.is_object() || !ready.contains("port")) fail("no start-up line: " + line);
  port_ = ready["port"].get<int>();
  base_url_ = ready["base_url"].get<std::string>();
}

FakeChatService::~FakeChatService() {
  ::close(stdin_fd_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  ::close(stdout_fd_);
  std::filesystem::remove_all(dir_);
}

std::vector<nlohmann::ordered_json> FakeChatService::requests() const {
  std::vector<nlohmann::ordered_json> out;
  std::ifstream log(dir_ + "/requests.jsonl");
  std::string line;
  while (std::getline(log, line)) {
    if (!line.empty()) out.push_back(nlohmann::ordered_json::parse(line));
  }
  return out;
}

int FakeChatService::attempts() const {
  int n = 0;
  // Each comparison adds 0 or 1: entries with the replies 0, null and none at all count as 1.
  for (const auto& r : requests()) n += r.contains("reply") && !r["reply"].is_null();
  return n;
}

std::vector<std::string> FakeChatService::refusals() const {
  std::vector<std::string> out;
  for (const auto& r : requests()) {
    if (r.contains("refused")) out.push_back(r["refused"].get<std::string>());
  }
  return out;
}

}  // namespace tavik_testing
