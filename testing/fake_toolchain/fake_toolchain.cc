/*
 * Reads back the JSON lines logged for this process. Reading and clearing both take the file's
 * name from log_path(), so they agree on it, and nothing is cached between calls.
 */
#include "testing/fake_toolchain/fake_toolchain.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace tavik_testing {

namespace {

std::string log_path() {
  const char* dir = std::getenv("TAVIK_FAKE_TOOLCHAIN_LOG_DIR");
  // An empty value counts as unset; it would otherwise put the log in the root directory.
  if (dir == nullptr || *dir == '\0') {
    std::fprintf(stderr,
                 "TAVIK_FAKE_TOOLCHAIN_LOG_DIR is not set: register the test with "
                 "FAKE_TOOLCHAIN\n");
    std::abort();
  }
  return std::string(dir) + "/" + std::to_string(::getpid()) + ".jsonl";
}

}  // namespace

bool FakeToolchainRun::has_variable(const std::string& name) const {
  return std::find(env.begin(), env.end(), name) != env.end();
}

std::vector<FakeToolchainRun> fake_toolchain_runs() {
  std::vector<FakeToolchainRun> runs;
  std::ifstream in(log_path());
  std::string line;
  while (std::getline(in, line)) {
    // A malformed line or a missing key throws, so no run is dropped silently.
    const nlohmann::json record = nlohmann::json::parse(line);
    runs.push_back({record.at("argv").get<std::vector<std::string>>(),
                    record.at("cwd").get<std::string>(),
                    record.at("env").get<std::vector<std::string>>()});
  }
  return runs;
}

void clear_fake_toolchain_runs() {
  std::remove(log_path().c_str());
}

}  // namespace tavik_testing
