// The runs of the toolchain stand-ins (bin/vorn, bin/vornc, bin/vornfmt) as a C++ test sees
// them.
//
// A test that runs the stand-ins gets their directory first on PATH and the log directory in
// TAVIK_FAKE_TOOLCHAIN_LOG_DIR from ctest (tavik_test(... FAKE_TOOLCHAIN)); each run appends one
// JSON line to the log named after the pid of the process that started it, so every test
// process has a log of its own. A test calls `clear_fake_toolchain_runs` first and reads the
// runs it caused with `fake_toolchain_runs`. Without the variable both abort the program.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik_testing {

// One run: "argv" (the program name, then its arguments), "cwd" and "env" (the names of its
// environment's variables, sorted).
struct FakeToolchainRun {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;

  bool has_variable(const std::string& name) const;
};

// The runs of this process since the last clear, in the order they were logged.
std::vector<FakeToolchainRun> fake_toolchain_runs();

void clear_fake_toolchain_runs();

}  // namespace tavik_testing
