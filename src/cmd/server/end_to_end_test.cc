// The real `server` in a temporary project, with the fake model service, the toolchain
// stand-ins and a temporary home: what a user of the daemon gets.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cmd/server/server_process.h"
#include "cmd/server/test_support.h"
#include "core/json/parse.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using async::Async;
using core::json::Json;
using tavik_testing::TempTree;
using testing::ServerProcess;
using testing::TcpPtr;

// The next event of the stream as its JSON record: "event: tavik", then the data line over as
// many chunks as it takes.
Async<Json> next_record(async::socket::Tcp& conn) {
  EXPECT_EQ(co_await testing::read_chunk(conn), "event: tavik\n");
  std::string data;
  while (data.size() < 2 || data.substr(data.size() - 2) != "\n\n") {
    std::string chunk = co_await testing::read_chunk(conn);
    if (chunk.empty()) break;
    data += chunk;
  }
  EXPECT_EQ(data.substr(0, 6), "data: ");
  co_return core::json::parse(data.substr(6));
}

Json completion(Json message) {
  message["role"] = "assistant";
  return Json{{"kind", "json"},
              {"body", Json{{"id", "c1"},
                            {"created", 1},
                            {"model", "g"},
                            {"choices", Json::array({Json{{"index", 0},
                                                          {"finish_reason", "stop"},
                                                          {"message", std::move(message)}}})}}}};
}

struct Project {
  TempTree home{"e2e-home"};
  TempTree work{"e2e-work"};

  void catalogue(const std::string& base_url) const {
    home.write(".vornagent/models/models.json", Json::array({Json{{"name", "fake"},
                                                                  {"model_name", "fake-model"},
                                                                  {"model_type", "saas/openai"},
                                                                  {"api_key", "sk-e2e"},
                                                                  {"base_url", base_url}}})
                                                    .dump());
  }
};

// The texts of the saved conversation files.
std::vector<std::string> conversations(const Project& project) {
  std::vector<std::string> out;
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(project.work.path(".vornagent/conversations"), error)) {
    out.push_back(
        project.work.read(".vornagent/conversations/" + entry.path().filename().string()));
  }
  return out;
}

// Whether `done()` holds within ten seconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    ::usleep(10'000);
  }
  return done();
}

TEST(EndToEnd, AMessageRunsTheAgentAndTheStreamShowsItsEvents) {
  tavik_testing::FakeChatService service(
      Json{{"replies", Json::array({completion(Json{{"content", "Hello from the fake"}})})}});
  Project project;
  project.catalogue(service.base_url());
  ServerProcess server({"-m", "fake"}, project.work.path(),
                       testing::server_environment(project.home.path()));
  const int port = server.port();
  ASSERT_NE(port, 0);

  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await testing::connect_to(port);
    co_await stream->write(testing::request("GET", "/v1/events", port));
    EXPECT_EQ(co_await testing::read_head(*stream),
              "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
              "chunked\r\n\r\n");
    records.push_back(co_await next_record(*stream));
    testing::Answer posted = co_await testing::ask(
        port, testing::post_json(
                  "/v1/message", port,
                  R"({"message":{"role":"user","content":"<mode>act</mode> say hello"}})"));
    EXPECT_EQ(posted.body, "{}");
    records.push_back(co_await next_record(*stream));
    records.push_back(co_await next_record(*stream));
    stream->close();
  });
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0]["msg"], "MessageAdded");
  EXPECT_EQ(records[0]["tag"], "server");
  EXPECT_EQ(records[0]["message"]["role"], "system");
  EXPECT_EQ(records[0]["message"]["content"].get<std::string>().substr(0, 45),
            "You are a highly skilled software developer w");
  EXPECT_EQ(records[1]["msg"], "MessageAdded");
  EXPECT_EQ(records[1]["message"],
            (Json{{"role", "user"}, {"content", "<mode>act</mode> say hello"}}));
  EXPECT_EQ(records[2]["msg"], "RequestCompleted");
  EXPECT_EQ(records[2]["message"]["content"], "Hello from the fake");

  // What the service was sent: the catalogue's own key, the tools in registration order.
  const std::vector<Json> requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string authorization;
  for (const Json& header : requests[0]["headers"]) {
    if (header[0] == "Authorization") authorization = header[1].get<std::string>();
  }
  EXPECT_EQ(authorization, "Bearer sk-e2e");
  const Json& sent = requests[0]["json"];
  EXPECT_EQ(sent["messages"][0]["role"], "system");
  EXPECT_EQ(sent["messages"][1]["content"][0]["text"], "<mode>act</mode> say hello");

  // The conversation is on disk once the run has saved it.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> saved = conversations(project);
    return saved.size() == 1 && saved[0].find("Hello from the fake") != std::string::npos;
  }));

  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

// The exit status of a process that is no child of ours yet (an orphan on its way to us);
// none when it has not ended within ten seconds.
std::optional<int> reap(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ::usleep(5'000);
  }
  return std::nullopt;
}

// The server ends with the process that started it, as a parent-death signal.
TEST(EndToEnd, TheServerEndsWhenItsParentDies) {
  Project project;
  project.catalogue("http://127.0.0.1:9/v1");
  // Orphans come to this process, so the server's end can be waited for here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    ServerProcess shell(
        testing::Program{{"/bin/sh", "-c", "'" + testing::server_binary() + "' & echo $!; wait"}},
        project.work.path(), testing::server_environment(project.home.path()));
    const std::optional<std::string> pid_line = shell.line();
    ASSERT_TRUE(pid_line.has_value());
    const pid_t server = std::atoi(pid_line->c_str());
    // Started and listening, its parent-death signal long set.
    EXPECT_NE(shell.port(), 0);
    shell.signal(SIGKILL);
    EXPECT_EQ(shell.wait(), 128 + SIGKILL);
    EXPECT_EQ(reap(server), 128 + SIGTERM);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

}  // namespace
}  // namespace tavik::cmd::server
