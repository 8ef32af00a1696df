// The real `server` in a temporary project, with the fake model service, the toolchain
// stand-ins and a temporary home: what a user of the daemon gets.
#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "async/with_timeout.h"
#include "cmd/server/test_end_to_end.h"
#include "cmd/server/test_support.h"
#include "core/json/parse.h"
#include "testing/fake_chat_service/fake_chat_service.h"
#include "testing/fifo/fifo.h"
#include "testing/temp_tree/temp_tree.h"

namespace tavik::cmd::server {
namespace {

using async::Async;
using core::json::Json;
using test::calls;
using test::completion;
using test::eventually;
using test::header;
using test::Project;
using test::ServerProcess;
using test::TcpPtr;
using test::tool_call;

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

// Whether the process has ended within ten seconds: reaped here when it came to this process,
// or gone because the parent it had reaped it.
bool ends(pid_t pid) {
  for (int i = 0; i < 2000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    ::usleep(5'000);
  }
  return false;
}

TEST(EndToEnd, AMessageRunsTheAgentWithItsToolsAndTheStreamShowsItsEvents) {
  tavik_testing::FakeChatService service(Json{
      {"replies",
       Json::array(
           {calls({tool_call("call_1", "todo_write",
                             Json{{"action", "create"}, {"content", "<task>Say hello</task>"}}),
                   tool_call("call_2", "execute_command", Json{{"command", "echo hello"}})}),
            completion(Json{{"content", "Hello from the fake"}})})}});
  test::RunningServer server(service);
  const Project& project = server.project;
  const int port = server.port;
  ASSERT_NE(port, 0);

  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    records.push_back(co_await test::read_record(*stream));
    test::Answer posted = co_await test::ask(
        port,
        test::post_json("/v1/message", port,
                        R"({"message":{"role":"user","content":"<mode>act</mode> say hello"}})"));
    EXPECT_EQ(posted.head,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: "
              "chunked\r\n\r\n");
    EXPECT_EQ(posted.body, "{}");
    int completed = 0;
    while (completed < 2) {
      records.push_back(co_await test::read_record(*stream));
      completed += records.back()["msg"] == "RequestCompleted" ? 1 : 0;
    }
    stream->close();
  });

  // The system message first, then the run's events in the order they happened.
  std::vector<std::string> events;
  for (const Json& r : records) {
    std::string event = r["msg"].get<std::string>();
    if (r.contains("message") && r["message"].contains("role")) {
      event += ":" + r["message"]["role"].get<std::string>();
    }
    if (r.contains("tool_call"))
      event += ":" + r["tool_call"]["function"]["name"].get<std::string>();
    events.push_back(event);
    EXPECT_EQ(r["tag"], "server");
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"MessageAdded:system", "MessageAdded:user",
                                      "RequestCompleted:assistant", "PostToolCall:todo_write",
                                      "MessageAdded:tool", "PostToolCall:execute_command",
                                      "MessageAdded:tool", "RequestCompleted:assistant"}));
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0]["message"]["content"].get<std::string>().substr(0, 45),
            "You are a highly skilled software developer w");
  EXPECT_EQ(records[1]["message"],
            (Json{{"role", "user"}, {"content", "<mode>act</mode> say hello"}}));
  EXPECT_NE(records[5]["text"].get<std::string>().find("hello"), std::string::npos)
      << records[5].dump();
  EXPECT_EQ(records[7]["message"]["content"], "Hello from the fake");

  // What the service was sent: the catalogue's own key, the eight tools in registration order.
  const std::vector<Json> requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const Json& request : requests) {
    EXPECT_EQ(header(request, "Authorization"), "Bearer sk-e2e");
    std::vector<std::string> tools;
    for (const Json& t : request["json"]["tools"]) {
      tools.push_back(t["function"]["name"].get<std::string>());
    }
    EXPECT_EQ(tools, (std::vector<std::string>{"execute_command", "list_files", "read_file",
                                               "todo_read", "todo_write", "search_files",
                                               "meta_write_to_file", "fix_tarrow_warnings"}));
    EXPECT_EQ(request["json"]["messages"][0]["role"], "system");
  }
  EXPECT_EQ(requests[0]["json"]["messages"][1]["content"], "<mode>act</mode> say hello");
  EXPECT_EQ(requests[1]["json"]["messages"].size(), 5u);

  // The files the run wrote: the conversation and the todo list.
  EXPECT_TRUE(eventually([&] {
    const std::vector<std::string> saved = project.conversations();
    return saved.size() == 1 && saved[0].find("Hello from the fake") != std::string::npos;
  }));
  const Json todo = core::json::parse(project.work.read(".vornagent/todos/current_session.json"));
  EXPECT_NE(todo.dump().find("Say hello"), std::string::npos) << todo.dump();

  server.process.signal(SIGTERM);
  EXPECT_EQ(server.process.wait(), 128 + SIGTERM);
  EXPECT_TRUE(server.process.exited());
}

// A tool that hands its work to a sub-agent: the sub-agent's events are streamed among the
// root agent's, in the order they happen, each naming the tool call it works for.
TEST(EndToEnd, TheEventsOfASubAgentAreStreamedAndNameItsTool) {
  tavik_testing::FakeChatService service(Json{
      {"replies",
       Json::array({calls({tool_call("call_1", "meta_write_to_file",
                                     Json{{"path", "src/a.trw"},
                                          {"replace", "fn a() { @syntax-error }\n"},
                                          {"description", "add a"}})}),
                    calls({tool_call("s1", "submit_fixed_file", Json{{"content", "fn a() {}\n"}})}),
                    calls({tool_call("c1", "attempt_completion", Json{{"result", "Fixed it."}})}),
                    completion(Json{{"content", "Sub-agent done"}}),
                    completion(Json{{"content", "Root done"}})})}});
  test::RunningServer server(service);
  const int port = server.port;
  ASSERT_NE(port, 0);

  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    test::Answer posted = co_await test::ask(
        port, test::post_json("/v1/message", port, test::user_message("write a")));
    EXPECT_EQ(posted.body, "{}");
    while (records.empty() || records.back()["msg"] != "RequestCompleted" ||
           records.back()["message"]["content"] != "Root done") {
      records.push_back(co_await test::read_record(*stream));
    }
    stream->close();
  });

  // Each event as "msg:tool" ("root" for the root agent's own), the sub-agent's between the
  // root's call of the tool and the tool's result.
  std::vector<std::string> events;
  std::set<std::string> call_ids;
  for (const Json& r : records) {
    std::string tool = "root";
    if (r.contains("tool")) {
      tool = r["tool"]["name"].get<std::string>();
      call_ids.insert(r["tool"]["id"].get<std::string>());
    }
    events.push_back(r["msg"].get<std::string>() + ":" + tool);
  }
  const std::string sub = "meta_write_to_file";
  EXPECT_EQ(events, (std::vector<std::string>{
                        "MessageAdded:root", "MessageAdded:root", "RequestCompleted:root",
                        "MessageAdded:" + sub, "MessageAdded:" + sub, "RequestCompleted:" + sub,
                        "PostToolCall:" + sub, "MessageAdded:" + sub, "RequestCompleted:" + sub,
                        "PostToolCall:" + sub, "MessageAdded:" + sub, "RequestCompleted:" + sub,
                        "PostToolCall:root", "MessageAdded:root", "RequestCompleted:root"}));
  EXPECT_EQ(call_ids.size(), 1u);
  EXPECT_EQ(server.project.work.read("src/a.trw"), "fn a() {}\n");
  server.process.signal(SIGTERM);
  EXPECT_EQ(server.process.wait(), 128 + SIGTERM);
}

// A reply that the agent whose tools are `tools` takes.
Json for_agent(Json reply, const std::vector<std::string>& tools) {
  reply["when"] = Json{{"tools", tools}};
  return reply;
}

// A whole session as a strict service sees it: every tool, both kinds of sub-agent, a reply
// with neither text nor calls, a failed turn and the one after it. Every request is taken as
// it is sent, none refused with 400.
TEST(EndToEnd, AWholeSessionSendsOnlyWhatAStrictServiceTakes) {
  const std::vector<std::string> root = {"execute_command",    "list_files",         "read_file",
                                         "todo_read",          "todo_write",         "search_files",
                                         "meta_write_to_file", "fix_tarrow_warnings"};
  const std::vector<std::string> fixer = {"submit_fixed_file", "attempt_completion"};
  const std::vector<std::string> repairer = {"submit_tarrow_segment"};
  Json filtered = completion(Json{{"content", nullptr}});
  filtered["body"]["choices"][0]["finish_reason"] = "content_filter";
  Json no_choices = test::answer("unused");
  no_choices["body"]["choices"] = Json::array();
  tavik_testing::FakeChatService service(Json{
      {"replies",
       Json::array({
           for_agent(calls({tool_call("c1", "todo_write",
                                      Json{{"action", "create"}, {"content", "<task>All</task>"}}),
                            tool_call("c2", "todo_read", Json::object()),
                            tool_call("c3", "list_files", Json{{"path", "."}}),
                            tool_call("c4", "read_file", Json{{"path", "notes.txt"}}),
                            tool_call("c5", "search_files",
                                      Json{{"path", "."}, {"regex", "hello"}, {"kind", "regex"}}),
                            tool_call("c6", "execute_command", Json{{"command", "echo hi"}})}),
                     root),
           for_agent(calls({tool_call("c7", "meta_write_to_file",
                                      Json{{"path", "src/b.trw"},
                                           {"replace", "fn b() { @syntax-error }\n"},
                                           {"description", "add b"}})}),
                     root),
           for_agent(
               calls({tool_call("s1", "submit_fixed_file", Json{{"content", "fn b() {}\n"}})}),
               fixer),
           for_agent(calls({tool_call("s2", "attempt_completion", Json{{"result", "Fixed."}})}),
                     fixer),
           for_agent(test::answer("Fixer done"), fixer),
           for_agent(calls({tool_call(
                         "c8", "fix_tarrow_warnings",
                         Json{{"description", "remove the markers"}, {"project_path", "m"}})}),
                     root),
           for_agent(calls({tool_call("r1", "submit_tarrow_segment",
                                      Json{{"segment", "///|\nfn a() {}\n"}})}),
                     repairer),
           for_agent(test::answer("Repairer done"), repairer),
           for_agent(filtered, root),
           for_agent(no_choices, root),
           for_agent(test::answer("All done"), root),
       })}});
  test::RunningServer server(service);
  const Project& project = server.project;
  project.work.write("notes.txt", "hello world\n");
  project.work.write("m/vorn.mod.json", R"({"name":"m"})");
  project.work.write("m/lib/vorn.pkg.json", "");
  project.work.write("m/lib/a.trw", "///|\nfn a() @warning\n");
  const int port = server.port;
  ASSERT_NE(port, 0);

  std::vector<Json> records;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    const auto post = [port](const std::string& text) -> Async<void> {
      const test::Answer posted =
          co_await test::ask(port, test::post_json("/v1/message", port, test::user_message(text)));
      EXPECT_EQ(posted.body, "{}");
    };
    // Reads records until `last` holds for one; a refused request would keep it from coming.
    const auto read_until = [&](auto last) -> Async<void> {
      co_await async::with_timeout(60'000, [&]() -> Async<void> {
        do {
          records.push_back(co_await test::read_record(*stream));
        } while (records.back()["msg"] != "RequestCompleted" || records.back().contains("tool") ||
                 !last(records.back()["message"]));
      });
    };
    co_await post("use every tool");
    // The run ends with the reply that has neither text nor calls.
    co_await read_until(
        [](const Json& m) { return !m.contains("content") && m["tool_calls"].empty(); });
    co_await post("go on");
    EXPECT_TRUE(eventually([&] { return service.requests().size() == 10; }));
    co_await post("once more");
    co_await read_until([](const Json& m) { return m.value("content", Json()) == "All done"; });
    stream->close();
  });

  const std::vector<Json> requests = service.requests();
  EXPECT_EQ(service.refusals(), std::vector<std::string>{});
  ASSERT_EQ(requests.size(), 11u);
  for (const Json& request : requests) {
    EXPECT_FALSE(request["reply"].is_null()) << request["index"];
    EXPECT_EQ(request["body"].get<std::string>().find("cache_control"), std::string::npos);
  }
  // Every tool of the root agent ran and said it went well.
  std::vector<std::string> ran;
  for (const Json& r : records) {
    if (r["msg"] != "PostToolCall" || r.contains("tool")) continue;
    ran.push_back(r["tool_call"]["function"]["name"].get<std::string>());
    EXPECT_TRUE(r.contains("result")) << r.dump();
  }
  EXPECT_EQ(std::set<std::string>(ran.begin(), ran.end()),
            std::set<std::string>(root.begin(), root.end()));
  EXPECT_EQ(project.work.read("src/b.trw"), "fn b() {}\n");
  // The reply without text is sent again as an empty text, and kept as it came.
  const Json& after_filter = requests[9]["json"]["messages"];
  EXPECT_EQ(after_filter[after_filter.size() - 2].dump(), R"({"role":"assistant","content":""})");
  // The root agent's file beside those of the three sub-agents.
  const std::vector<std::string> saved = project.conversations();
  EXPECT_EQ(saved.size(), 3u);
  int kept = 0;
  for (const std::string& text : saved) {
    if (text.find("use every tool") == std::string::npos) continue;
    const Json file = core::json::parse(text);
    for (const Json& entry : file["messages"]) {
      kept += entry["message"].dump() == R"({"role":"assistant","tool_calls":[]})";
    }
  }
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(requests[10]["json"]["messages"].back()["content"], "once more");
  server.process.signal(SIGTERM);
  EXPECT_EQ(server.process.wait(), 128 + SIGTERM);
}

// A model flagged for cache markers, behind a strict service that takes them, gets them on the
// system prompt and the last two user or tool messages, but never on an empty text.
TEST(EndToEnd, AModelFlaggedForCacheMarkersGetsThemOnTextsThatAreNotEmpty) {
  Json script =
      Json{{"replies",
            Json::array({calls({tool_call("c1", "execute_command", Json{{"command", "echo hi"}})}),
                         test::answer("Done")})},
           {"takes_cache_markers", true}};
  tavik_testing::FakeChatService service(script);
  Project project;
  project.home.write(".vornagent/models/models.json",
                     Json::array({Json{{"name", "fake"},
                                       {"model_name", "fake-model"},
                                       {"model_type", "saas/openai"},
                                       {"api_key", "sk-e2e"},
                                       {"base_url", service.base_url()},
                                       {"supports_anthropic_prompt_caching", true}}})
                         .dump());
  ServerProcess server({"-m", "fake"}, project.work.path(),
                       test::isolated_environment(project.home.path()));
  const int port = server.port();
  ASSERT_NE(port, 0);
  tavik_testing::run_loop([&]() -> Async<void> {
    const test::Answer posted =
        co_await test::ask(port, test::post_json("/v1/message", port, test::user_message("")));
    EXPECT_EQ(posted.body, "{}");
  });
  ASSERT_TRUE(eventually([&] { return service.requests().size() == 2; }));

  EXPECT_EQ(service.refusals(), std::vector<std::string>{});
  // Each message as its role, "*" when its last part carries a marker.
  std::vector<std::string> shapes;
  for (const Json& request : service.requests()) {
    std::string shape;
    for (const Json& m : request["json"]["messages"]) {
      shape += (shape.empty() ? "" : " ") + m["role"].get<std::string>();
      const Json content = m.value("content", Json());
      if (content.is_array() && content.back().contains("cache_control")) shape += "*";
    }
    shapes.push_back(shape);
  }
  EXPECT_EQ(shapes, (std::vector<std::string>{"system* user", "system* user assistant tool*"}));
  EXPECT_EQ(service.requests()[0]["json"]["messages"][1],
            (Json{{"role", "user"}, {"content", ""}}));
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

// Asked to stop while a command runs in the foreground and a job in the background, the server
// ends both process groups (what they started with them) and leaves its files whole.
TEST(EndToEnd, StoppingEndsTheCommandsAndJobsItStarted) {
  const std::string job = "sleep 300 & echo $! > job_child.pid; wait";
  const std::string command = "sleep 300 & echo $! > command_child.pid; wait";
  tavik_testing::FakeChatService service(Json{
      {"replies",
       Json::array({calls({tool_call("call_1", "execute_command",
                                     Json{{"command", job}, {"background", true}})}),
                    calls({tool_call("call_2", "execute_command", Json{{"command", command}})}),
                    completion(Json{{"content", "never reached"}})})}});
  Project project;
  project.catalogue(service.base_url());
  // The sleeps, orphaned when their shells end, come to this process to be reaped.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    ServerProcess server({"-m", "fake"}, project.work.path(),
                         test::isolated_environment(project.home.path()));
    const int port = server.port();
    ASSERT_NE(port, 0);
    tavik_testing::run_loop([&]() -> Async<void> {
      test::Answer posted = co_await test::ask(
          port, test::post_json("/v1/message", port,
                                R"({"message":{"role":"user","content":"run them"}})"));
      EXPECT_EQ(posted.body, "{}");
    });
    auto pid_of = [&](const std::string& file) -> pid_t {
      const std::string text = project.work.read(file);
      return text.empty() ? 0 : std::atoi(text.c_str());
    };
    ASSERT_TRUE(eventually([&] {
      return std::filesystem::exists(project.work.path("job_child.pid")) &&
             std::filesystem::exists(project.work.path("command_child.pid")) &&
             pid_of("job_child.pid") > 0 && pid_of("command_child.pid") > 0;
    }));
    server.signal(SIGTERM);
    EXPECT_EQ(server.wait(), 128 + SIGTERM);
    EXPECT_TRUE(server.exited());
    EXPECT_TRUE(ends(pid_of("job_child.pid")));
    EXPECT_TRUE(ends(pid_of("command_child.pid")));
    // The conversation as saved after the first turn, whole.
    const std::vector<std::string> saved = project.conversations();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_NO_THROW(core::json::parse(saved[0]));
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// FIFOs where the tools and the agent expect files (the todo file, files written and read, a
// directory searched) are refused at once; the next message is taken up, and SIGTERM ends the
// server at once, with nothing left waiting on a FIFO.
TEST(EndToEnd, FifosInTheProjectHoldNothingUpAndSigtermEndsTheServer) {
  const std::vector<std::string> writes = {"notes.txt", "src/a.trw"};
  std::vector<Json> tool_calls = {
      tool_call("c1", "todo_write", Json{{"action", "create"}, {"content", "one"}}),
      tool_call("c2", "read_file", Json{{"path", "pipe"}}),
      tool_call("c3", "search_files",
                Json{{"path", "src"},
                     {"regex", "needle"},
                     {"kind", "regex"},
                     {"respect_gitignore", false}})};
  for (const std::string& path : writes) {
    tool_calls.push_back(tool_call("w" + std::to_string(tool_calls.size()), "meta_write_to_file",
                                   Json{{"path", path}, {"replace", "x"}, {"description", "d"}}));
  }
  tavik_testing::FakeChatService service(
      Json{{"replies", Json::array({calls(tool_calls), completion(Json{{"content", "first"}}),
                                    completion(Json{{"content", "second"}})})}});
  Project project;
  project.catalogue(service.base_url());
  project.work.write("src/b.trw", "needle\n");
  const std::string root = project.work.path() + "/";
  std::vector<std::string> fifo_paths = {root + ".vornagent/todos/current_session.json",
                                         root + "pipe", root + "src/pipe"};
  for (const std::string& path : writes) fifo_paths.push_back(root + path);
  const tavik_testing::Fifos fifos(fifo_paths);
  ServerProcess server({"-m", "fake"}, project.work.path(),
                       test::isolated_environment(project.home.path()));
  const int port = server.port();
  ASSERT_NE(port, 0);

  std::vector<std::string> texts;
  tavik_testing::run_loop([&]() -> Async<void> {
    TcpPtr stream = co_await test::open_stream(port);
    for (const std::string& message : {"go", "again"}) {
      test::Answer posted = co_await test::ask(
          port, test::post_json("/v1/message", port, test::user_message(message)));
      EXPECT_EQ(posted.body, "{}");
      while (true) {
        const Json r = co_await test::read_record(*stream);
        if (r["msg"] == "PostToolCall") texts.push_back(r["text"].get<std::string>());
        if (r["msg"] == "RequestCompleted" &&
            r["message"].value("tool_calls", Json::array()).empty())
          break;
      }
    }
    stream->close();
  });
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "Error loading existing todo list: Not a regular file: " + root +
                           ".vornagent/todos/current_session.json",
                       "Error reading file: Not a regular file: pipe",
                       "Search completed. Found 1 matches.\n\nsrc/b.trw:1\n1: needle\n2: \n",
                       "Error writing to file: Not a regular file: " + root + "notes.txt",
                       "Error in meta_write_to_file: Not a regular file: " + root + "src/a.trw"}));
  EXPECT_EQ(service.requests().size(), 3u);
  server.signal(SIGTERM);
  EXPECT_EQ(server.wait(), 128 + SIGTERM);
}

// The server ends with the process that started it, as a parent-death signal.
TEST(EndToEnd, TheServerEndsWhenItsParentDies) {
  Project project;
  project.catalogue("http://127.0.0.1:9/v1");
  // Orphans come to this process, so the server's end can be waited for here.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  {
    ServerProcess shell(
        test::Program{{"/bin/sh", "-c", "'" + test::server_binary() + "' & echo $!; wait"}},
        project.work.path(), test::isolated_environment(project.home.path()));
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
