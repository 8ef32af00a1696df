// What the daemon's tests share: the built executable, the raw HTTP client and the child-process
// harness (brought into this namespace from testing/), the headers of the daemon's JSON answers,
// and the text of the file a child's output went to.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/child_process/child_process.h"
#include "testing/raw_http/raw_http.h"

namespace tavik::cmd::daemon::test {

using tavik_testing::accepts;
using tavik_testing::Answer;
using tavik_testing::bind_loopback;
using tavik_testing::blocking_connect;
using tavik_testing::ChildProcess;
using tavik_testing::children_of;
using tavik_testing::connect_to;
using tavik_testing::dechunk;
using tavik_testing::environment;
using tavik_testing::exchange;
using tavik_testing::free_port;
using tavik_testing::get;
using tavik_testing::Headers;
using tavik_testing::http;
using tavik_testing::isolated_environment;
using tavik_testing::parse_answer;
using tavik_testing::poll_until;
using tavik_testing::post_json;
using tavik_testing::RawRequest;
using tavik_testing::read_to_end;
using tavik_testing::read_until;
using tavik_testing::read_until_seen;
using tavik_testing::request_text;
using tavik_testing::write_all;

inline const std::string kDaemon = TAVIK_BINARY_DIR "/src/cmd/daemon/daemon";

// The headers of the daemon's JSON answers and refusals.
inline const Headers kJsonOnly = {{"Content-Type", "application/json"},
                                  {"Transfer-Encoding", "chunked"}};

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

}  // namespace tavik::cmd::daemon::test
