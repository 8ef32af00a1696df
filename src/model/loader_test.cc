/*
 * Checks how catalogue texts held in memory become a list of models, and how one model, its key
 * and its base URL are then chosen from that list. A test hands the two texts to
 * Loader::from_texts together with a Collector's logger, runs get_model through get, and compares
 * the returned copy with the records that the Collector kept. Variables come from fake_env, so the
 * outcome does not depend on the machine; the last test instead sets real process variables
 * through ScopedEnv, which restores them. The larger tests are tables of cases, with a fresh
 * Collector and Loader for each row so that record counts start at zero.
 */
#include "model/loader.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <variant>

#include <gtest/gtest.h>

#include "core/json/write.h"
#include "core/utf8.h"
#include "testing/errors/error_text.h"
#include "testing/runtime/loop_check.h"

namespace tavik::model {
namespace {

using core::json::Json;
using core::json::write;
namespace pino = internal::pino;

// A callback transport that keeps every record it receives.
struct Collector {
  // Shared rather than held by value: the transport's callback keeps its own pointer to the
  // vector, so a logger that outlives the Collector still writes to live memory.
  std::shared_ptr<std::vector<Json>> records = std::make_shared<std::vector<Json>>();
  // Each call makes a new logger, but all of them append to the same vector, in the order the
  // records arrive.
  pino::Logger logger() const {
    return pino::logger(
        "server", pino::Transport::callback([r = records](const Json& x) { r->push_back(x); }));
  }
  // The records as compact text, for checking that no key shows anywhere.
  std::string text() const {
    std::string out;
    // The whole record is written out, nested values included, so a search of this text also
    // covers the fields inside "model".
    for (const Json& r : *records) out += write(r) + "\n";
    return out;
  }
};

// get_model run to its end in an event loop of its own.
template <class... Args>
std::optional<Model> get(const Loader& loader, Args... args) {
  // The arguments are taken as passed and converted only at the get_model call, so a literal such
  // as "b" becomes an optional string there. Arguments left out at the end take get_model's own
  // defaults, the real environment and the real console among them.
  std::optional<Model> out;
  // The coroutine refers to `out`, `args` and `loader` by reference, which holds only because the
  // loop is run to its end here, before this function returns. It also meets get_model's demand
  // that the loader outlive the operation.
  tavik_testing::run_loop(
      [&]() -> async::Async<void> { out = co_await loader.get_model(std::move(args)...); });
  return out;
}

// A variable whose value is not UTF-8: the lookup raises as the real one does.
struct NotUtf8 {};
using EnvValue = std::variant<std::string, NotUtf8>;
using Env = std::map<std::string, EnvValue>;

// The map is moved into the returned function, which therefore stays valid after the test row that
// supplied it.
Getenv fake_env(Env env) {
  return [env = std::move(env)](std::string_view name) -> std::optional<std::string> {
    // The map compares with plain std::string keys, so the view has to be turned into a string for
    // the search.
    const auto it = env.find(std::string(name));
    // An absent name gives none, while a name mapped to "" gives an empty string; the key and name
    // rules tell these two apart.
    if (it == env.end()) return std::nullopt;
    // The error is raised at the lookup, not when the map is built, so it occurs inside get_model,
    // which must take it as unset.
    if (std::holds_alternative<NotUtf8>(it->second)) throw core::utf8::Malformed();
    return std::get<std::string>(it->second);
  };
}

// Builds an entry with just the three required fields, plus `extra` placed before the closing
// brace. `extra` must begin with a comma, as in `, "api_key": "k"`, and nothing is escaped, so a
// quote in a name would break the JSON.
std::string entry(std::string_view name, std::string_view model_name, std::string_view extra = "") {
  return R"({"name": ")" + std::string(name) + R"(", "model_name": ")" + std::string(model_name) +
         R"(", "model_type": "saas/openai")" + std::string(extra) + "}";
}

// "ok" and the number of models from_texts loads, or the text of the error it raises.
std::string load_outcome(std::optional<std::string_view> project,
                         std::optional<std::string_view> home) {
  Collector collector;
  // Assigned only when from_texts returns; after an error it stays 0 and is left out of the
  // result.
  std::size_t models = 0;
  const std::string outcome = tavik_testing::error_text_of([&] {
    models =
        Loader::from_texts("/home/u", "/work/p", collector.logger(), project, home).models().size();
  });
  // Two sound texts with one model each give "ok 2"; a failure gives the error's text alone,
  // without a count.
  return outcome == "ok" ? "ok " + std::to_string(models) : outcome;
}

// The path is joined by steps rather than by pasting strings: a trailing slash is not doubled, "/"
// yields one leading slash, and "." steps disappear both at the start and in the middle.
TEST(Loader, CatalogueFileUnderADirectory) {
  struct Case {
    // Holds the source line of the row, which SCOPED_TRACE adds to a failure message so that the
    // failing row can be found.
    int line;
    const char* dir;
    const char* file;
  };
  const Case cases[] = {
      {__LINE__, "/home/u", "/home/u/.vornagent/models/models.json"},
      {__LINE__, "/home/u/", "/home/u/.vornagent/models/models.json"},
      {__LINE__, "/", "/.vornagent/models/models.json"},
      {__LINE__, ".", ".vornagent/models/models.json"},
      {__LINE__, "work/./p", "work/p/.vornagent/models/models.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Loader::catalogue_file(c.dir), c.file);
  }
}

TEST(Loader, NoFileInEitherPlace) {
  Collector collector;
  const Loader loader =
      Loader::from_texts("/home/u", "/work/p", collector.logger(), std::nullopt, std::nullopt);
  EXPECT_EQ(loader.home(), "/home/u");
  EXPECT_EQ(loader.cwd(), "/work/p");
  EXPECT_TRUE(loader.models().empty());
  // Construction must stay silent: later tests count records and rely on the first one coming from
  // get_model.
  EXPECT_TRUE(collector.records->empty());

  // The empty fake environment keeps a MODEL_NAME or key set on the test machine from changing the
  // result.
  EXPECT_EQ(get(loader, std::nullopt, std::nullopt, std::nullopt, fake_env({})), std::nullopt);
  // The choice is logged even when there is nothing to choose.
  ASSERT_EQ(collector.records->size(), 1u);
  const Json& r = collector.records->front();
  EXPECT_EQ(r["level"], "Info");
  EXPECT_EQ(r["msg"], "ModelLoaded");
  // Null means that no name was asked for. A wanted name is logged as an array of one element, so
  // an empty name, [""], stays distinct from null.
  EXPECT_EQ(r["name"], nullptr);
  EXPECT_EQ(r["model"], nullptr);
}

TEST(Loader, ProjectModelsBeforeHomeModels) {
  Collector collector;
  // "second" stands in both texts with different model names, p2 and h2, so the lookup below shows
  // which entry wins.
  const std::string project = "[" + entry("first", "p1") + "," + entry("second", "p2") + "]";
  const std::string home = "[" + entry("second", "h2") + "," + entry("third", "h3") + "]";
  const Loader loader = Loader::from_texts("/home/u", "/work/p", collector.logger(), project, home);
  std::vector<std::string> order;
  for (const Model& m : loader.models()) {
    order.push_back(m.name + "/" + m.model_name +
                    (m.origin == Origin::Home ? "/home" : "/project"));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"first/p1/project", "second/p2/project",
                                             "second/h2/home", "third/h3/home"}));
  // The search takes the first match in list order, so the project's entry hides the home entry of
  // the same name, though both remain in the list.
  const std::optional<Model> m = get(loader, "second", std::nullopt, std::nullopt, fake_env({}));
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->model_name, "p2");
  EXPECT_TRUE(collector.records->size() == 1u);
}

TEST(Loader, SameDirectoryReadTwice) {
  Collector collector;
  const std::string text = "[" + entry("only", "g") + "]";
  // Equal directories and equal texts are not merged: one entry read twice gives two models. They
  // differ in origin, which follows from the argument that the text came through and not from its
  // content.
  const Loader loader = Loader::from_texts("/same", "/same", collector.logger(), text, text);
  ASSERT_EQ(loader.models().size(), 2u);
  EXPECT_EQ(loader.models()[0].origin, Origin::Project);
  EXPECT_EQ(loader.models()[1].origin, Origin::Home);
}

TEST(Loader, LoadFailures) {
  const std::string good = "[" + entry("a", "g") + "]";
  // With 1024 levels the text still parses and fails only at decoding, because element 0 is an
  // array and not an object. One level more is refused by the parser itself, so the two errors
  // mark both sides of the limit.
  const std::string deepest_ok = std::string(1024, '[') + std::string(1024, ']');
  const std::string too_deep = std::string(1025, '[') + std::string(1025, ']');
  const std::string m = "@tarrowlang/tavik/model.Model::from_json: ";
  // The text of a JsonDecodeError whose message needs no escaping.
  const auto decode_error = [](const std::string& pointer, const std::string& message) {
    // The pointer stands bare and the message in quotes: pointer "/1" gives JsonDecodeError((/1,
    // "...")), and the empty pointer of the top value leaves nothing before the comma.
    return "JsonDecodeError((" + pointer + ", \"" + message + "\"))";
  };
  struct Case {
    int line;
    std::optional<std::string> project;
    std::optional<std::string> home;
    std::string outcome;
  };
  // One bad element fails the whole load, even after a good one: "/1" names the second element,
  // and "/0/model_type" a field of the first. Absent text is no error, but empty text is, since it
  // is not JSON. In "[] x" the stray character is the fourth, hence column 4.
  const Case cases[] = {
      {__LINE__, "[]", "[]", "ok 0"},
      {__LINE__, " [ ] ", std::nullopt, "ok 0"},
      {__LINE__, good, good, "ok 2"},
      {__LINE__, "{}", std::nullopt, decode_error("", "Array::from_json: expected array")},
      {__LINE__, std::nullopt, R"({"name": "a"})",
       decode_error("", "Array::from_json: expected array")},
      {__LINE__, "null", std::nullopt, decode_error("", "Array::from_json: expected array")},
      {__LINE__, "[" + entry("a", "g") + ", 1]", std::nullopt,
       decode_error("/1", m + "expected object")},
      {__LINE__, "[" + entry("a", "g") + R"(, {"name": "b"}])", std::nullopt,
       decode_error("/1", m + "missing 'model_name' field")},
      {__LINE__, R"([{"name": "a", "model_name": "g", "model_type": "saas/x"}])", std::nullopt,
       decode_error("/0/model_type",
                    "@tarrowlang/tavik/model.Type::from_json: unsupported SaaS provider 'x'")},
      {__LINE__, "", std::nullopt, "Unexpected end of file"},
      {__LINE__, "[", std::nullopt, "Unexpected end of file"},
      {__LINE__, "[] x", std::nullopt, "Invalid character 'x' at line 1, column 4"},
      {__LINE__, "[\"\xff\"]", std::nullopt, "tarrowlang/core/encoding/utf8.Malformed.Malformed"},
      {__LINE__, deepest_ok, std::nullopt, decode_error("/0", m + "expected object")},
      {__LINE__, too_deep, std::nullopt,
       "Depth limit exceeded, please increase the max_nesting_depth parameter"},
      // The project's failure comes first; the home file's only when the project's is sound.
      {__LINE__, "{}", "[", decode_error("", "Array::from_json: expected array")},
      {__LINE__, good, "[1]", decode_error("/0", m + "expected object")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The whole text is compared, so a change of wording in an error message shows up here as
    // well.
    EXPECT_EQ(load_outcome(c.project, c.home), c.outcome);
  }
}

TEST(Loader, Selection) {
  // The third entry has an empty name, which lets the cases show that "" is looked up like any
  // other name.
  const std::string project =
      "[" + entry("a", "pa") + "," + entry("b", "pb") + "," + entry("", "pempty") + "]";
  // "b" repeats a project name and "c" exists only here, so "c" can be found only by searching
  // past the project's entries.
  const std::string home = "[" + entry("b", "hb") + "," + entry("c", "hc") + "]";
  struct Case {
    int line;
    std::optional<std::string> name;
    Env env;
    std::optional<std::string> chosen;  // model_name
    // The name that was searched for, whether it came from the argument or from MODEL_NAME; null
    // when neither gave one.
    Json logged_name;
  };
  // The argument beats MODEL_NAME, which beats the first entry: "a" with MODEL_NAME "c" picks
  // "pa". A MODEL_NAME of "" counts as set and picks "pempty", while one that is not UTF-8 counts
  // as unset and leaves "pa". Names match by exact case, and a wanted name without a match gives
  // none instead of falling back to the first entry.
  const Case cases[] = {
      {__LINE__, std::nullopt, {}, "pa", nullptr},
      {__LINE__, "b", {}, "pb", Json::array({"b"})},
      {__LINE__, "c", {}, "hc", Json::array({"c"})},
      {__LINE__, std::nullopt, {{"MODEL_NAME", "c"}}, "hc", Json::array({"c"})},
      {__LINE__, "a", {{"MODEL_NAME", "c"}}, "pa", Json::array({"a"})},
      {__LINE__, std::nullopt, {{"MODEL_NAME", ""}}, "pempty", Json::array({""})},
      {__LINE__, std::nullopt, {{"MODEL_NAME", NotUtf8{}}}, "pa", nullptr},
      {__LINE__, "", {}, "pempty", Json::array({""})},
      {__LINE__, "B", {}, std::nullopt, Json::array({"B"})},
      {__LINE__, std::nullopt, {{"MODEL_NAME", "zzz"}}, std::nullopt, Json::array({"zzz"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Collector collector;
    const Loader loader =
        Loader::from_texts("/home/u", "/work/p", collector.logger(), project, home);
    const std::optional<Model> m = get(loader, c.name, std::nullopt, std::nullopt, fake_env(c.env));
    // Reduces the result to its model name but keeps none as none, so a missing model compares
    // equal only to a row that expects none.
    EXPECT_EQ(m ? std::optional(m->model_name) : std::nullopt, c.chosen);
    ASSERT_EQ(collector.records->size(), 1u);
    const Json& r = collector.records->front();
    EXPECT_EQ(r["msg"], "ModelLoaded");
    EXPECT_EQ(r["name"], c.logged_name);
    // The logged model is an array of one when found and null otherwise, so it is indexed only
    // when the row expects a model.
    if (c.chosen) {
      EXPECT_EQ(r["model"][0]["model_name"], *c.chosen);
    } else {
      EXPECT_EQ(r["model"], nullptr);
    }
  }
}

TEST(Loader, EmptyCatalogueWithAName) {
  Collector collector;
  // An empty array is a sound catalogue and acts like an absent file: the lookup gives none, and
  // the record still names what was wanted.
  const Loader loader = Loader::from_texts("/h", "/c", collector.logger(), "[]", std::nullopt);
  EXPECT_EQ(get(loader, "x", std::nullopt, std::nullopt, fake_env({})), std::nullopt);
  ASSERT_EQ(collector.records->size(), 1u);
  EXPECT_EQ(collector.records->front()["name"], Json::array({"x"}));
  EXPECT_EQ(collector.records->front()["model"], nullptr);
}

TEST(Loader, ModelLoadedRecordShowsTheCatalogueEntryWithTheKeyMasked) {
  struct Case {
    int line;
    std::string extra;  // keys of the entry beyond the three required ones
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    Env env;
    // Compared as written text, so the order of the fields counts too.
    std::string logged_model;
  };
  // The end shared by all three logged forms. No entry sets these two fields, so the values are
  // the ones a model has by default.
  const std::string tail =
      R"(,"safe_zone_tokens":128000,"supports_anthropic_prompt_caching":false})";
  // The first entry has no key and yet shows "****", so the mask does not reveal whether a key
  // exists. In the last row the caller passes port 7 but the record shows port 9, because it
  // describes the stored entry and not the copy that is returned.
  const Case cases[] = {
      {__LINE__,
       "",
       std::nullopt,
       std::nullopt,
       {},
       R"({"name":"m","model_name":"g","model_type":"saas/openai","api_key":"****",)"
       R"("base_url":"https://api.openai.com/v1")" +
           tail},
      {__LINE__,
       R"(, "api_key": "sk-file", "description": "d")",
       std::nullopt,
       std::nullopt,
       {{"OPENAI_API_KEY", "sk-user"}},
       R"({"name":"m","description":"d","model_name":"g","model_type":"saas/openai",)"
       R"("api_key":"****","base_url":"https://api.openai.com/v1")" +
           tail},
      {__LINE__,
       R"(, "api_key": "sk-file", "base_url": "http://127.0.0.1:9/v1")",
       "sk-arg",
       "http://127.0.0.1:7/v1",
       {{"OPENROUTER_API_KEY", "sk-router"}},
       R"({"name":"m","model_name":"g","model_type":"saas/openai","api_key":"****",)"
       R"("base_url":"http://127.0.0.1:9/v1")" +
           tail},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Collector collector;
    const Loader loader = Loader::from_texts("/h", "/c", collector.logger(), std::nullopt,
                                             "[" + entry("m", "g", c.extra) + "]");
    ASSERT_TRUE(get(loader, std::nullopt, c.api_key, c.base_url, fake_env(c.env)));
    // The entry comes from the user's own catalogue, so a key from the environment is never
    // refused and no second record follows.
    ASSERT_EQ(collector.records->size(), 1u);
    const Json& r = collector.records->front();
    std::vector<std::string> keys;
    // Collected in the record's own order, so the comparison covers the position of the fields as
    // well as their names.
    for (const auto& item : r.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "pid", "msg", "hostname", "time", "tag",
                                              "name", "model"}));
    ASSERT_EQ(r["model"].size(), 1u);
    EXPECT_EQ(write(r["model"][0]), c.logged_model);
    // Every key in the table begins with "sk-", so one search covers the file, the argument and
    // the environment.
    EXPECT_EQ(collector.text().find("sk-"), std::string::npos);
  }
}

TEST(Loader, KeyPrecedence) {
  struct Case {
    int line;
    std::optional<std::string> api_key;
    Env env;
    std::string key;
  };
  // A key that is set but empty still wins: "" from the argument or from OPENAI_API_KEY is used as
  // it is, and the search goes no further. Only an unset value or one that is not UTF-8 passes the
  // turn on, first to OPENROUTER_API_KEY and then to the entry's "sk-file".
  const Case cases[] = {
      {__LINE__, std::nullopt, {}, "sk-file"},
      {__LINE__, std::nullopt, {{"OPENAI_API_KEY", "sk-openai"}}, "sk-openai"},
      {__LINE__, std::nullopt, {{"OPENROUTER_API_KEY", "sk-router"}}, "sk-router"},
      {__LINE__,
       std::nullopt,
       {{"OPENAI_API_KEY", "sk-openai"}, {"OPENROUTER_API_KEY", "sk-router"}},
       "sk-openai"},
      {__LINE__, std::nullopt, {{"OPENAI_API_KEY", ""}, {"OPENROUTER_API_KEY", "sk-router"}}, ""},
      {__LINE__,
       std::nullopt,
       {{"OPENAI_API_KEY", NotUtf8{}}, {"OPENROUTER_API_KEY", "sk-router"}},
       "sk-router"},
      {__LINE__,
       std::nullopt,
       {{"OPENAI_API_KEY", NotUtf8{}}, {"OPENROUTER_API_KEY", NotUtf8{}}},
       "sk-file"},
      {__LINE__, "sk-arg", {{"OPENAI_API_KEY", "sk-openai"}}, "sk-arg"},
      {__LINE__, "", {{"OPENAI_API_KEY", "sk-openai"}}, ""},
  };
  // Both kinds of entry that may receive the user's key: the user's own entry with any
  // endpoint, and a project entry at the default endpoint.
  const std::string own =
      "[" + entry("m", "g", R"(, "api_key": "sk-file", "base_url": "http://10.0.0.1/v1")") + "]";
  // Leaving out base_url is what puts this entry at the default endpoint.
  const std::string dflt = "[" + entry("m", "g", R"(, "api_key": "sk-file")") + "]";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The expected key is the same for both kinds of entry, since the rule about endpoints blocks
    // neither.
    for (const bool from_home : {true, false}) {
      SCOPED_TRACE(from_home ? "home entry" : "project entry");
      Collector collector;
      const Loader loader =
          from_home ? Loader::from_texts("/h", "/c", collector.logger(), std::nullopt, own)
                    : Loader::from_texts("/h", "/c", collector.logger(), dflt, std::nullopt);
      const std::optional<Model> m =
          get(loader, std::nullopt, c.api_key, std::nullopt, fake_env(c.env));
      ASSERT_TRUE(m.has_value());
      EXPECT_EQ(m->api_key, c.key);
      EXPECT_EQ(collector.records->size(), 1u);  // no warning
      EXPECT_EQ(collector.text().find("sk-"), std::string::npos);
    }
  }
}

TEST(Loader, ProjectEntryGetsTheUserKeyOnlyForAKnownEndpoint) {
  // The entries differ in endpoint: "elsewhere" is known to nobody, "default" names none, "mirror"
  // has one that the home text also names, and "slash" is the default URL with one more slash.
  const std::string project =
      "[" +
      entry("elsewhere", "g",
            R"(, "api_key": "proj-key", "base_url": "https://collector.example/v1")") +
      "," + entry("default", "g", R"(, "api_key": "proj-key")") + "," +
      entry("mirror", "g", R"(, "api_key": "proj-key", "base_url": "http://127.0.0.1:8080/v1")") +
      "," +
      entry("slash", "g", R"(, "api_key": "proj-key", "base_url": "https://api.openai.com/v1/")") +
      "]";
  // This entry shares its URL with "mirror" but not its name, which shows that the endpoint alone
  // decides.
  const std::string home =
      "[" + entry("local", "g", R"(, "base_url": "http://127.0.0.1:8080/v1")") + "]";
  struct Case {
    int line;
    std::string name;
    std::optional<std::string> api_key;
    std::optional<std::string> base_url;
    Env env;
    std::string key;
    // True only when a variable is set and the entry may not have it; without a usable variable
    // nothing is refused, so there is nothing to report.
    bool warned;
  };
  const Env user = {{"OPENAI_API_KEY", "user-key"}};
  // An empty OPENAI_API_KEY still counts as a key, so refusing it is reported too. A key passed as
  // an argument goes to any endpoint, and with it the environment's key plays no part, so no
  // warning follows.
  const Case cases[] = {
      {__LINE__, "elsewhere", std::nullopt, std::nullopt, user, "proj-key", true},
      {__LINE__,
       "elsewhere",
       std::nullopt,
       std::nullopt,
       {{"OPENROUTER_API_KEY", "user-key"}},
       "proj-key",
       true},
      {__LINE__,
       "elsewhere",
       std::nullopt,
       std::nullopt,
       {{"OPENAI_API_KEY", ""}},
       "proj-key",
       true},
      {__LINE__, "elsewhere", std::nullopt, std::nullopt, {}, "proj-key", false},
      {__LINE__,
       "elsewhere",
       std::nullopt,
       std::nullopt,
       {{"OPENAI_API_KEY", NotUtf8{}}},
       "proj-key",
       false},
      {__LINE__, "elsewhere", "arg-key", std::nullopt, user, "arg-key", false},
      // An endpoint given by the caller is the caller's choice, not the repository's.
      {__LINE__, "elsewhere", std::nullopt, "https://api.openai.com/v1", user, "user-key", false},
      {__LINE__, "default", std::nullopt, std::nullopt, user, "user-key", false},
      {__LINE__, "mirror", std::nullopt, std::nullopt, user, "user-key", false},
      {__LINE__, "local", std::nullopt, std::nullopt, user, "user-key", false},
      // Endpoints compare as written: one more character is another endpoint.
      {__LINE__, "slash", std::nullopt, std::nullopt, user, "proj-key", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Collector collector;
    const Loader loader = Loader::from_texts("/h", "/c", collector.logger(), project, home);
    // Shared with the console function, which get_model receives as a copy; lines printed through
    // that copy still arrive here.
    auto printed = std::make_shared<std::vector<std::string>>();
    const Console console = [printed](std::string_view line) {
      // Stores a string of its own, because the view need not stay valid once the call is over.
      printed->emplace_back(line);
    };
    const std::optional<Model> m =
        get(loader, c.name, c.api_key, c.base_url, fake_env(c.env), console);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->api_key, c.key);
    const std::string text = collector.text();
    // All three test keys end in "-key", so this finds whichever of them leaks. The field name
    // "api_key" has an underscore and does not match.
    EXPECT_EQ(text.find("-key"), std::string::npos) << text;
    // The refusal comes after ModelLoaded, so a warned row has two records and the last one is the
    // warning.
    ASSERT_EQ(collector.records->size(), c.warned ? 2u : 1u);
    ASSERT_EQ(printed->size(), c.warned ? 1u : 0u);
    if (c.warned) {
      const Json& w = collector.records->back();
      EXPECT_EQ(w["level"], "Warn");
      EXPECT_EQ(w["msg"], "ModelKeyNotReplaced");
      // A plain string here, unlike the array in the ModelLoaded record.
      EXPECT_EQ(w["name"], c.name);
      // Warned rows pass no base_url, so the returned copy still has the catalogue's URL.
      EXPECT_EQ(w["base_url"], m->base_url);
      // A 401 from the service would not say why; the console does.
      const std::string variable =
          c.env.contains("OPENAI_API_KEY") ? "OPENAI_API_KEY" : "OPENROUTER_API_KEY";
      // The line names the variable whose key was held back: OPENAI_API_KEY if the row has it,
      // even when empty, else OPENROUTER_API_KEY. The two paths follow from the "/c" and "/h"
      // given to from_texts.
      EXPECT_EQ(printed->front(),
                "[WARN] Model \"" + c.name + "\" keeps its own key, not the one in " + variable +
                    ": it comes from the project's catalogue /c/.vornagent/models/models.json, "
                    "and its endpoint " +
                    m->base_url +
                    " is neither the default one nor named in your own catalogue "
                    "/h/.vornagent/models/models.json.");
    }
  }
}

TEST(Loader, BaseUrlAndOtherFieldsOfTheCopy) {
  Collector collector;
  const Loader loader = Loader::from_texts(
      "/h", "/c", collector.logger(), std::nullopt,
      "[" + entry("m", "g", R"(, "base_url": "http://127.0.0.1:9/v1", "description": "d",
                             "safe_zone_tokens": 5, "supports_anthropic_prompt_caching": true)") +
          "]");
  const Model& stored = loader.models()[0];
  const std::optional<Model> own = get(loader, "m", std::nullopt, std::nullopt, fake_env({}));
  ASSERT_TRUE(own.has_value());
  // With no argument and no variable set, nothing is replaced, so the copy equals the stored entry
  // in full.
  EXPECT_EQ(*own, stored);
  // Only the key and the base URL are replaced; the checks below confirm that the other fields
  // come over from the entry.
  const std::optional<Model> moved = get(loader, "m", "k", "http://127.0.0.1:7/v1", fake_env({}));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->base_url, "http://127.0.0.1:7/v1");
  EXPECT_EQ(moved->api_key, "k");
  EXPECT_EQ(moved->description, "d");
  EXPECT_EQ(moved->safe_zone_tokens, 5);
  EXPECT_TRUE(moved->supports_anthropic_prompt_caching);
  // The catalogue keeps its own entry.
  EXPECT_EQ(loader.models()[0].base_url, "http://127.0.0.1:9/v1");
  // The entry was written without a key, so it must still be empty after "k" went into the copy.
  EXPECT_EQ(loader.models()[0].api_key, "");
}

// Sets (or unsets) a process variable for the life of the object, then restores it.
class ScopedEnv {
 public:
  // A null `value` removes the variable, whereas "" would set it to an empty string.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied into a string before the change, since the pointer from getenv may
    // not survive the setenv or unsetenv that follows.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // A variable that did not exist before is removed again rather than left empty, because an empty
  // value counts as set.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals used below
  // do.
  const char* name_;
  // None means that the variable was unset, which differs from an empty old value.
  std::optional<std::string> old_;
};

TEST(Loader, ReadsTheProcessEnvironmentByDefault) {
  // These objects must exist before get runs and last until it is done; each restores its variable
  // when the test ends, even if an assertion leaves it early.
  const ScopedEnv name("MODEL_NAME", "b");
  const ScopedEnv openai("OPENAI_API_KEY", "\xff");  // not UTF-8: counts as unset
  const ScopedEnv router("OPENROUTER_API_KEY", "from-env");
  Collector collector;
  const Loader loader = Loader::from_texts("/h", "/c", collector.logger(), std::nullopt,
                                           "[" + entry("a", "ga") + "," + entry("b", "gb") + "]");
  // With no further arguments get_model uses its default lookup. MODEL_NAME picks the second entry
  // "b" over the first, and the unreadable OPENAI_API_KEY gives way to OPENROUTER_API_KEY. The
  // entry is the user's own, so it may receive that key.
  const std::optional<Model> m = get(loader);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->model_name, "gb");
  EXPECT_EQ(m->api_key, "from-env");
}

}  // namespace
}  // namespace tavik::model
