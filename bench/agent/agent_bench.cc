// What one agent turn costs apart from the model call, at conversations of about 8k, 32k and
// 128k tokens: each step of a turn apart (building the turn's messages, counting, pruning that
// clears old tool outputs, counting again, cache marking, recording the reply, saving the
// conversation file with its fsync), then their sum.
//
//   build/release/bench/agent/agent_benchmark [DIR]
//
// The conversation files are written in a new directory under DIR (default /tmp), removed at
// the end; give a directory on the disk whose fsync is to be measured. Every size is set up
// as a real agent: a system prompt, eight tool declarations, then tool round trips of about a
// thousand tokens each, with the model's budget at three quarters of the conversation so every
// turn clears the oldest outputs. The first turn meets counters that have seen nothing; the
// later turns are the steady state of a long run, where the counters remember the conversation
// from the turn before. Each turn is rolled back after it is timed, so every turn works on the
// same conversation.
//
// Reference rows, from the same run: pruning the way that counts the whole request again for
// each cleared output, the file's text built as a `Json` and written by the library's writer
// (beside the streamed text the save writes), the plain write and fsync of the same text, and
// its replacement as a save makes it (a temporary, two fsyncs and a rename).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "agent/test_access.h"
#include "async/run_async_main.h"
#include "core/json/pretty_writer.h"
#include "core/json/write.h"
#include "internal/cache/cache.h"
#include "internal/fsx/fsx.h"

namespace {

namespace agent = tavik::agent;
namespace openai = tavik::openai;
namespace pino = tavik::internal::pino;
using agent::Agent;
using core::json::Json;
using openai::ChatCompletionMessageParam;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {8 * 1024, 32 * 1024, 128 * 1024};
constexpr int kSteadyTurns = 15;

// Deterministic text that reads like the files and listings tools return.
class Text {
 public:
  std::string line() {
    static const char* const kWords[] = {
        "fn",      "let",   "match",   "return", "struct", "pub",    "if",     "else",
        "for",     "while", "Array",   "String", "Int",    "Bool",   "Option", "Result",
        "self",    "value", "index",   "count",  "buffer", "config", "parser", "segment",
        "package", "test",  "message", "error",  "path",   "line",   "column", "width"};
    std::string out(static_cast<std::size_t>(next() % 4) * 2, ' ');
    const int words = 4 + static_cast<int>(next() % 8);
    for (int i = 0; i < words; ++i) {
      if (next() % 2 == 0) {
        out += kWords[next() % std::size(kWords)];
      } else {
        // Names of the project's own, which the encoder has to merge from pieces.
        const int letters = 3 + static_cast<int>(next() % 8);
        for (int l = 0; l < letters; ++l) out += static_cast<char>('a' + next() % 26);
      }
      switch (next() % 6) {
        case 0:
          out += "_" + std::to_string(next() % 1000);
          break;
        case 1:
          out += "(";
          break;
        case 2:
          out += ") ";
          break;
        case 3:
          out += ".";
          break;
        default:
          out += " ";
      }
    }
    return out + (next() % 3 == 0 ? " {\n" : ";\n");
  }

  std::string lines(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line();
    return out;
  }

 private:
  std::uint64_t next() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return state_ >> 33;
  }
  std::uint64_t state_ = 42;
};

tavik::tool::Tool<std::string> declared_tool(int i, Text& text) {
  Json properties = Json::object();
  for (int p = 0; p < 4; ++p) {
    properties["arg_" + std::to_string(p)] = {{"type", "string"}, {"description", text.line()}};
  }
  return tavik::tool::Tool<std::string>::new_(
      text.lines(3), "tool_" + std::to_string(i),
      Json{{"type", "object"}, {"properties", properties}, {"required", {"arg_0"}}},
      [](Json) -> async::Async<tavik::tool::ToolResult<std::string>> {
        co_return tavik::tool::ToolResult<std::string>::ok("");
      });
}

// One tool round trip: the call and about a thousand tokens of output.
std::pair<ChatCompletionMessageParam, ChatCompletionMessageParam> round_trip(int n, Text& text) {
  const std::string id = "call_" + std::to_string(n);
  return {openai::assistant_message(
              std::nullopt, std::nullopt,
              {openai::tool_call(id, "tool_" + std::to_string(n % 8),
                                 R"({"arg_0": "src/)" + std::to_string(n) + R"(.tw"})")}),
          openai::tool_message(text.lines(110), id)};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

enum Step { kBuild, kCount, kPrune, kCountAgain, kMark, kRecord, kSave, kSteps };
const char* const kStepNames[kSteps] = {
    "build messages", "count", "prune", "count after pruning", "mark", "record", "save (fsync)"};

struct Timings {
  double steps[kSteps] = {};
  double turn() const {
    double t = 0;
    for (double s : steps) t += s;
    return t;
  }
};

// One turn as the agent runs it, with the model's reply given, each step timed; then the
// conversation and the pending messages are put back as they were.
async::Async<Timings> timed_turn(Agent& a, const openai::ChatCompletionMessage& reply) {
  Timings t;
  const auto checkpoint = agent::TestAccess::conversation(a).checkpoint();
  const std::vector<ChatCompletionMessageParam> pending = agent::TestAccess::pending(a);

  Clock::time_point start = Clock::now();
  std::vector<ChatCompletionMessageParam> taken = std::exchange(agent::TestAccess::pending(a), {});
  openai::ChatCompletionParam request =
      openai::chat_completion(agent::TestAccess::model(a).model_name,
                              agent::TestAccess::conversation(a).to_param(), a.declarations());
  request.messages.insert(request.messages.end(), taken.begin(), taken.end());
  t.steps[kBuild] = ms_since(start);

  start = Clock::now();
  const std::int64_t origin = co_await agent::TestAccess::counter(a).count_param(request);
  co_await a.emit(agent::TokenCounted{origin});
  t.steps[kCount] = ms_since(start);

  start = Clock::now();
  const std::int64_t pruned =
      co_await agent::TestAccess::pruner(a).prune_messages(request.messages, request.tools);
  t.steps[kPrune] = ms_since(start);

  start = Clock::now();
  co_await agent::TestAccess::counter(a).report(pruned);
  co_await a.emit(agent::ContextPruned{origin, pruned});
  t.steps[kCountAgain] = ms_since(start);

  start = Clock::now();
  request.messages = tavik::internal::cache::cache_messages(std::move(request.messages));
  t.steps[kMark] = ms_since(start);

  start = Clock::now();
  co_await a.emit(agent::RequestCompleted{std::nullopt, reply});
  for (const ChatCompletionMessageParam& m : taken)
    agent::TestAccess::conversation(a).add_message(m);
  agent::TestAccess::conversation(a).add_message(reply.to_param());
  t.steps[kRecord] = ms_since(start);

  start = Clock::now();
  co_await agent::TestAccess::manager(a).save(agent::TestAccess::conversation(a));
  t.steps[kSave] = ms_since(start);

  agent::TestAccess::conversation(a).restore(checkpoint);
  agent::TestAccess::pending(a) = pending;
  co_return t;
}

// The pruning that counts the whole request again after each cleared output, on a counter
// that has seen the request once (as the agent's pruner has in a long run).
async::Async<double> reference_prune(const tavik::internal::token::Counter& counter,
                                     std::int64_t threshold, openai::ChatCompletionParam request) {
  co_await counter.count_param(request);
  const Clock::time_point start = Clock::now();
  std::int64_t n = co_await counter.count_param(request);
  for (std::size_t i = 0; i < request.messages.size() && n > threshold; ++i) {
    auto* tool = std::get_if<ChatCompletionMessageParam::Tool>(&request.messages[i].value);
    if (tool == nullptr) continue;
    request.messages[i] =
        openai::tool_message(tavik::context::kClearedNotice, std::string(tool->tool_call_id));
    n = co_await counter.count_param(request);
  }
  co_return ms_since(start);
}

// Writing the file text with one write and one fsync, the floor under any save.
double reference_write(const std::string& dir, const std::string& text) {
  const std::string path = dir + "/reference.json";
  const Clock::time_point start = Clock::now();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0) {
    std::perror("reference write");
    std::exit(1);
  }
  ::close(fd);
  const double ms = ms_since(start);
  ::unlink(path.c_str());
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

async::Async<void> run(std::string dir) {
  std::printf("%-8s %-44s %10s %10s\n", "tokens", "step", "first ms", "steady ms");
  for (const std::int64_t size : kSizes) {
    Text text;
    std::string pattern = dir + "/agent_benchmark.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    const std::string cwd = pattern;
    tavik::model::Model model;
    model.name = "bench";
    model.model_name = "bench-model";
    model.safe_zone_tokens = static_cast<std::int32_t>(size * 3 / 4);
    const pino::Logger logger =
        pino::logger("server", pino::Transport::callback([](const Json&) {}));
    std::shared_ptr<Agent> a = co_await Agent::new_(model, logger, cwd);
    for (int i = 0; i < 8; ++i) co_await a->add_tool(declared_tool(i, text));
    agent::TestAccess::conversation(*a).add_message(openai::system_message(text.lines(150)));
    agent::TestAccess::conversation(*a).add_message(openai::user_message(text.lines(4)));

    // Round trips until the turn's request reaches the size; the last output waits in pending.
    const tavik::internal::token::Counter sizer = tavik::internal::token::Counter::new_(
        pino::logger("sizer", pino::Transport::callback([](const Json&) {})));
    int n = 0;
    while (true) {
      auto [call, output] = round_trip(n++, text);
      agent::TestAccess::conversation(*a).add_message(std::move(call));
      const openai::ChatCompletionParam probe = openai::chat_completion(
          model.model_name, agent::TestAccess::conversation(*a).to_param(), a->declarations());
      if (co_await sizer.count_param(probe) + sizer.count_message(output) >= size) {
        agent::TestAccess::pending(*a) = {std::move(output)};
        break;
      }
      agent::TestAccess::conversation(*a).add_message(std::move(output));
    }
    openai::ChatCompletionParam full = openai::chat_completion(
        model.model_name, agent::TestAccess::conversation(*a).to_param(), a->declarations());
    full.messages.insert(full.messages.end(), agent::TestAccess::pending(*a).begin(),
                         agent::TestAccess::pending(*a).end());
    const std::int64_t tokens = co_await sizer.count_param(full);

    openai::ChatCompletionMessage reply;
    reply.content = text.lines(3);
    reply.tool_calls = {openai::tool_call("call_next", "tool_1", R"({"arg_0": "src/next.tw"})")};

    const Timings first = co_await timed_turn(*a, reply);
    std::vector<Timings> steady;
    for (int i = 0; i < kSteadyTurns; ++i) steady.push_back(co_await timed_turn(*a, reply));

    const auto steady_median = [&](auto of) {
      std::vector<double> v;
      for (const Timings& t : steady) v.push_back(of(t));
      return median(v);
    };
    const std::string label = std::to_string(tokens);
    for (int s = 0; s < kSteps; ++s) {
      std::printf("%-8s %-44s %10.2f %10.2f\n", s == 0 ? label.c_str() : "", kStepNames[s],
                  first.steps[s], steady_median([s](const Timings& t) { return t.steps[s]; }));
    }
    std::printf("%-8s %-44s %10.2f %10.2f\n", "", "turn", first.turn(),
                steady_median([](const Timings& t) { return t.turn(); }));

    // Reference rows.
    std::vector<double> prunes;
    for (int i = 0; i < 3; ++i) {
      prunes.push_back(co_await reference_prune(sizer, model.safe_zone_tokens, full));
    }
    std::printf("%-8s %-44s %10s %10.2f\n", "", "reference: prune, full count per cleared output",
                "", median(prunes));
    agent::TestAccess::conversation(*a).add_message(agent::TestAccess::pending(*a).front());
    const std::string file_text =
        core::json::write_pretty(agent::TestAccess::conversation(*a).to_json());
    // The file's text as the save makes it, streamed, beside the conversation built as a
    // `Json` and written by the library's writer; both give the same bytes.
    std::vector<double> streamed;
    std::vector<double> built;
    for (int i = 0; i < kSteadyTurns; ++i) {
      Clock::time_point start = Clock::now();
      std::string text;
      core::json::PrettyWriter writer(text);
      agent::TestAccess::conversation(*a).write_json(writer);
      streamed.push_back(ms_since(start));
      if (text != file_text) {
        std::fprintf(stderr, "the streamed file text differs from the library's\n");
        std::exit(1);
      }
      start = Clock::now();
      const std::string again =
          core::json::write_pretty(agent::TestAccess::conversation(*a).to_json());
      built.push_back(ms_since(start));
    }
    std::printf("%-8s %-44s %10s %10.2f\n", "", "file text, streamed (as the save makes it)", "",
                median(streamed));
    std::printf("%-8s %-44s %10s %10.2f\n", "", "reference: file text by the library's writer", "",
                median(built));
    std::vector<double> writes;
    for (int i = 0; i < kSteadyTurns; ++i) writes.push_back(reference_write(cwd, file_text));
    std::printf("%-8s %-44s %10s %10.2f\n", "", "reference: one write and fsync of the file", "",
                median(writes));
    // The replacement every save makes of the file: a temporary beside it, its fsync, the
    // rename and the directory's fsync.
    std::vector<double> replaces;
    for (int i = 0; i < kSteadyTurns; ++i) {
      const Clock::time_point start = Clock::now();
      co_await tavik::internal::fsx::write_to_file(cwd + "/replaced.json", file_text);
      replaces.push_back(ms_since(start));
    }
    std::printf("%-8s %-44s %10s %10.2f\n", "", "reference: the same replaced as a save does", "",
                median(replaces));
    std::printf("%-8s %-44s %10s %10zu\n", "", "file bytes", "", file_text.size());
    std::filesystem::remove_all(cwd);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  async::run_async_main([&]() { return run(dir); });
  return 0;
}
