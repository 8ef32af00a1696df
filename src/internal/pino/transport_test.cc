#include "internal/pino/transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "internal/pino/logger.h"

namespace tavik::internal::pino {
namespace {

using json = nlohmann::ordered_json;

// Sends standard output into a temporary file while it lives; text() reads what came.
class CapturedStdout {
 public:
  CapturedStdout() {
    std::fflush(stdout);
    char tmpl[] = "/tmp/pino_stdout.XXXXXX";
    const int fd = ::mkstemp(tmpl);
    EXPECT_GE(fd, 0);
    path_ = tmpl;
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~CapturedStdout() {
    restore();
    std::remove(path_.c_str());
  }
  std::string text() {
    restore();
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
    saved_ = -1;
  }
  std::string path_;
  int saved_ = -1;
};

TEST(Transport, ConsolePrintsOneCompactLinePerRecord) {
  CapturedStdout out;
  EXPECT_TRUE(std::holds_alternative<Transport::Console>(Transport::console()->variant()));
  const Logger log = logger("daemon", Transport::console());
  log.info("first", {{"n", 1}, {"list", {1, 2}}});
  log.error("second \"quoted\"\nline");
  const std::string text = out.text();
  std::vector<std::string> lines;
  std::stringstream s(text);
  for (std::string line; std::getline(s, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u) << text;
  EXPECT_EQ(text.back(), '\n');
  const json first = json::parse(lines[0]);
  EXPECT_EQ(first["msg"], "first");
  EXPECT_EQ(lines[0], record_text(first));
  EXPECT_EQ(lines[0].find(": "), std::string::npos);
  EXPECT_EQ(lines[0].find(", "), std::string::npos);
  EXPECT_NE(lines[0].find(R"("tag":"daemon","n":1,"list":[1,2]})"), std::string::npos);
  EXPECT_EQ(json::parse(lines[1])["msg"], "second \"quoted\"\nline");
}

TEST(Transport, CallbackReceivesTheValueItself) {
  std::vector<json> got;
  auto transport = Transport::callback([&](const json& r) { got.push_back(r); });
  transport->write(json{{"a", 1}});
  transport->write(json{{"b", 2}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (json{{"a", 1}}));
  EXPECT_EQ(got[1], (json{{"b", 2}}));
}

TEST(Transport, DiscardWritesNothing) {
  CapturedStdout out;
  Transport discard(Transport::Discard{});
  discard.write(json{{"a", 1}});
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace tavik::internal::pino
