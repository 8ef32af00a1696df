// The model catalogue: the models of the project's and the user's catalogue files, and the
// choice of the model, key and base URL that an agent uses.
//
// The catalogue file of a directory is <dir>/.vornagent/models/models.json, a JSON array of
// models. The project's file (under the working directory) is read before the user's (under
// the home directory); both are optional. The list keeps file order, project entries first,
// and never changes after construction; names are not checked for duplicates.
//
// Keys from the environment: OPENAI_API_KEY, else OPENROUTER_API_KEY, stand in for a model's
// own key. The project's file comes with whatever repository the program runs in, so a
// project entry receives the user's key only when it points at the default endpoint or at an
// endpoint that the user's own file names; otherwise it keeps its own key, and the refusal is
// logged as "ModelKeyNotReplaced" and told on the console, since the service's answers to the
// model's own key (a 401, typically) would not say why. Neither ever carries a key.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "internal/os/os.h"
#include "internal/pino/logger.h"
#include "model/model.h"

namespace tavik::model {

// An environment lookup: the value, none when unset; raises core::utf8::Malformed for a
// value that is not UTF-8 (which the loader takes as unset).
using Getenv = std::function<std::optional<std::string>(std::string_view name)>;

// Takes one line for the user's console, without its line feed.
using Console = std::function<void(std::string_view line)>;

// Prints the line on standard output, its control characters escaped (a model's name or URL
// comes from a file of the project).
void print_on_console(std::string_view line);

class Loader {
 public:
  Loader(std::string home, std::string cwd, internal::pino::Logger logger,
         std::vector<Model> models);

  // <dir>/.vornagent/models/models.json, joined step by step.
  static std::string catalogue_file(std::string_view dir);

  // The models of one catalogue file's text, in file order, each with `origin`. Raises
  // core::utf8::Malformed for text that is not UTF-8, core::json::ParseError for text that
  // is not JSON or nests deeper than core::json::kMaxNestingDepth, and
  // core::json::JsonDecodeError for a top value that is not an array
  // ("Array::from_json: expected array") or an element that Model::from_json refuses (its
  // path begins with the element's index).
  static std::vector<Model> read_catalogue(std::string_view text, Origin origin);

  // The catalogue of `home` and `cwd`: the project's file (under `cwd`) is looked for and read
  // first, then the user's (under `home`); a file that does not exist is skipped. Raises
  // unchanged the OSError of the existence test or the read, core::utf8::Malformed, and the
  // errors of read_catalogue; the home file is not looked at when the project's fails. Logs
  // nothing. ("new" is a keyword.)
  static async::Async<Loader> new_(std::string home, std::string cwd,
                                   internal::pino::Logger logger);

  // The catalogue of the two files' contents, none for a file that does not exist. The
  // project's text is read first, so its failure is the one raised when both are bad.
  // Logs nothing.
  static Loader from_texts(std::string home, std::string cwd, internal::pino::Logger logger,
                           std::optional<std::string_view> project_text,
                           std::optional<std::string_view> home_text);

  const std::string& home() const { return home_; }
  const std::string& cwd() const { return cwd_; }
  const internal::pino::Logger& logger() const { return logger_; }
  // Project models first, then home models, each in file order.
  const std::vector<Model>& models() const { return models_; }

  // The model named `name` (else by MODEL_NAME when set, else the first of the list) as a
  // copy with the chosen key and base URL, or none when no model matches. Logs "ModelLoaded"
  // at Info with "name" ([wanted] or null) and "model" ([the model's masked JSON form, with the
  // catalogue's base URL] or null) before any key is looked up. The key is `api_key` when
  // given, else the first of OPENAI_API_KEY and OPENROUTER_API_KEY that is set (an empty value
  // counts, one that is not UTF-8 does not) when the model may receive it (see above; a given
  // `base_url` is the caller's choice of endpoint and may), else the model's own. The base URL
  // is `base_url` when given, else the model's. A key from the environment that the model may
  // not receive is logged as "ModelKeyNotReplaced" at Warn ({"name", "base_url"}) and put on
  // `console` as a line beginning "[WARN] " with the model's name, the variable and why. Raises
  // only what the logger's transport raises. The loader must outlive the returned operation.
  async::Async<std::optional<Model>> get_model(std::optional<std::string> name = std::nullopt,
                                               std::optional<std::string> api_key = std::nullopt,
                                               std::optional<std::string> base_url = std::nullopt,
                                               Getenv getenv = Getenv(internal::os::getenv),
                                               Console console = Console(print_on_console)) const;

 private:
  // Whether a key from the user's environment may go to `model`'s endpoint.
  bool may_receive_user_key(const Model& model) const;

  std::string home_;
  std::string cwd_;
  internal::pino::Logger logger_;
  std::vector<Model> models_;
};

}  // namespace tavik::model
