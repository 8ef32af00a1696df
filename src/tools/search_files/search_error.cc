/*
 * Builds the printed forms of a search failure, as a line of text and as a two-element JSON array;
 * both take the constructor's name and the key of its first field from two small helpers that
 * branch on the kind, so the forms agree.
 */
#include "tools/search_files/search_error.h"

namespace tavik::tools::search_files {

const char* SearchError::name() const {
  return kind_ == Kind::FileReadError ? "FileReadError" : "VornAnalysisError";
}

const char* SearchError::subject_key() const {
  return kind_ == Kind::FileReadError ? "path" : "query";
}

std::string SearchError::qualified_name() const {
  return std::string("tarrowlang/tavik/tools/search_files.SearchError.") + name();
}

std::string SearchError::to_string() const {
  return std::string(name()) + "(" + subject_key() + "=" + core::quoted(subject_) +
         ", error=" + core::quoted(error_) + ")";
}

nlohmann::ordered_json SearchError::to_json() const {
  nlohmann::ordered_json fields = nlohmann::ordered_json::object();
  fields[subject_key()] = subject_;
  fields["error"] = error_;
  return nlohmann::ordered_json::array({name(), std::move(fields)});
}

}  // namespace tavik::tools::search_files
