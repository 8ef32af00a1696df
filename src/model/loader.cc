/*
 * Loads model catalogues from the project and from the user's home, then picks one model and
 * settles its key and endpoint. Project entries come first in the shared list, so on equal names
 * the project's model wins. Every model carries the origin of its catalogue, and `get_model` uses
 * that to decide whether a key from the user's environment may replace the model's own. Selection
 * works on a copy, so the loaded list stays as it was read.
 */
#include "model/loader.h"

#include <utility>

#include "core/error.h"
#include "core/json/decode.h"
#include "core/json/parse.h"
#include "core/utf8.h"
#include "internal/exposure/exposure.h"
#include "internal/fsx/fsx.h"
#include "internal/os/os.h"
#include "internal/path/path.h"
#include "internal/pino/console_writer.h"

namespace tavik::model {

using core::json::Json;
using core::json::JsonPath;
namespace pino = internal::pino;

namespace {

// The variable's value, none when unset or not UTF-8.
std::optional<std::string> lookup(const Getenv& getenv, std::string_view name) {
  try {
    return getenv(name);
  } catch (const core::utf8::Malformed&) {
    return std::nullopt;
  }
}

// Why a project model keeps its own key although `variable` holds the user's.
std::string key_not_replaced_line(const Model& model, std::string_view variable,
                                  std::string_view cwd, std::string_view home) {
  return "[WARN] Model " + core::quoted(model.name) + " keeps its own key, not the one in " +
         std::string(variable) + ": it comes from the project's catalogue " +
         Loader::catalogue_file(cwd) + ", and its endpoint " + model.base_url +
         " is neither the default one nor named in your own catalogue " +
         Loader::catalogue_file(home) + ".";
}

}  // namespace

void print_on_console(std::string_view line) {
  // The line end is added after `printable` has run, so it is not among the characters that
  // function handles.
  pino::write_console_line(internal::exposure::printable(line) + "\n");
}

Loader::Loader(std::string home, std::string cwd, pino::Logger logger, std::vector<Model> models)
    : home_(std::move(home)),
      cwd_(std::move(cwd)),
      logger_(std::move(logger)),
      models_(std::move(models)) {}

// For a directory `/w` this gives `/w/.vornagent/models/models.json`.
std::string Loader::catalogue_file(std::string_view dir) {
  return internal::path::join(
      internal::path::join(internal::path::join(dir, internal::fsx::kAgentDirectory), "models"),
      "models.json");
}

// The origin is supplied by the caller, according to which catalogue the text belongs to. Nothing
// is caught here, so an error in parsing or decoding reaches whoever is loading.
std::vector<Model> Loader::read_catalogue(std::string_view text, Origin origin) {
  const Json value = core::json::parse(text);
  return core::json::decode_array(value, JsonPath(), [origin](const Json& v, const JsonPath& p) {
    return Model::from_json(v, p, origin);
  });
}

Loader Loader::from_texts(std::string home, std::string cwd, pino::Logger logger,
                          std::optional<std::string_view> project_text,
                          std::optional<std::string_view> home_text) {
  std::vector<Model> models;
  // An absent text adds no models, but an empty one is present and is still parsed.
  if (project_text) models = read_catalogue(*project_text, Origin::Project);
  if (home_text) {
    std::vector<Model> more = read_catalogue(*home_text, Origin::Home);
    models.insert(models.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }
  return Loader(std::move(home), std::move(cwd), std::move(logger), std::move(models));
}

// Keeps the user's key from going to an endpoint that only the project's catalogue names. A
// project model qualifies when it uses the default endpoint or one that some home model also uses.
// The comparison is by exact text, so a trailing slash makes a different endpoint.
bool Loader::may_receive_user_key(const Model& model) const {
  if (model.origin == Origin::Home || model.base_url == kDefaultBaseUrl) return true;
  for (const Model& m : models_) {
    if (m.origin == Origin::Home && m.base_url == model.base_url) return true;
  }
  return false;
}

async::Async<Loader> Loader::new_(std::string home, std::string cwd, pino::Logger logger) {
  std::vector<Model> models;
  const std::string project_file = catalogue_file(cwd);
  // A catalogue that does not exist is skipped, and without either file the list is simply empty.
  if (co_await internal::fsx::exists(project_file)) {
    models = read_catalogue(co_await internal::fsx::read_file(project_file), Origin::Project);
  }
  const std::string home_file = catalogue_file(home);
  if (co_await internal::fsx::exists(home_file)) {
    std::vector<Model> more =
        read_catalogue(co_await internal::fsx::read_file(home_file), Origin::Home);
    models.insert(models.end(), std::make_move_iterator(more.begin()),
                  std::make_move_iterator(more.end()));
  }
  co_return Loader(std::move(home), std::move(cwd), std::move(logger), std::move(models));
}

async::Async<std::optional<Model>> Loader::get_model(std::optional<std::string> name,
                                                     std::optional<std::string> api_key,
                                                     std::optional<std::string> base_url,
                                                     Getenv getenv, Console console) const {
  // A given name wins over the variable. With neither, `wanted` stays empty and the loop below
  // takes the first model of the list.
  std::optional<std::string> wanted = name ? std::move(name) : lookup(getenv, "MODEL_NAME");

  const Model* found = nullptr;
  for (const Model& m : models_) {
    if (!wanted || m.name == *wanted) {
      found = &m;
      break;
    }
  }

  // Logged before the early return, so a name that matched nothing leaves a record too, with
  // `model` null.
  Json fields = Json::object();
  fields["name"] = wanted ? Json::array({*wanted}) : Json(nullptr);
  fields["model"] = found ? Json::array({found->to_json()}) : Json(nullptr);
  co_await logger_.info("ModelLoaded", fields);

  if (found == nullptr) co_return std::nullopt;
  Model chosen = *found;

  // A key passed by the caller is used without looking at origin or endpoint, and the environment
  // is not consulted.
  if (api_key) {
    chosen.api_key = *std::move(api_key);
  } else {
    std::string_view variable = "OPENAI_API_KEY";
    std::optional<std::string> user_key = lookup(getenv, variable);
    // The second variable is read only when the first gives nothing, not when its key is refused
    // below. `variable` follows along so that the warning names the one in use.
    if (!user_key) {
      variable = "OPENROUTER_API_KEY";
      user_key = lookup(getenv, variable);
    }
    if (user_key) {
      // An endpoint given by the caller lets the key through, as it replaces the catalogue's
      // endpoint further down. Otherwise the catalogue's endpoint decides.
      if (base_url || may_receive_user_key(chosen)) {
        chosen.api_key = *std::move(user_key);
      } else {
        co_await logger_.log(pino::Level::Warn, "ModelKeyNotReplaced",
                             Json{{"name", chosen.name}, {"base_url", chosen.base_url}});
        // Refusal is not an error: the model is still returned, with the key from its catalogue.
        console(key_not_replaced_line(chosen, variable, cwd_, home_));
      }
    }
  }
  if (base_url) chosen.base_url = *std::move(base_url);
  co_return chosen;
}

}  // namespace tavik::model
