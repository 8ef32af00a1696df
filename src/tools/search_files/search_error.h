// The error of a failed search: a file that could not be read, or a toolchain query that could
// not be answered.
//
// Both constructors hold two texts. The search turns either into its own failure text before it
// returns; these forms are what the error catalogue shows for them:
//
//   FileReadError(path="/w/a.txt", error="OSError(...)")
//   ["FileReadError", {"path": "/w/a.txt", "error": "OSError(...)"}]
#pragma once

#include <string>

#include "core/error.h"

namespace tavik::tools::search_files {

class SearchError : public core::Error {
 public:
  enum class Kind { FileReadError, VornAnalysisError };

  // Reading the file at `path` failed with the error whose text is `error`.
  static SearchError file_read_error(std::string path, std::string error) {
    return SearchError(Kind::FileReadError, std::move(path), std::move(error));
  }
  // The toolchain query `query` failed with the error whose text is `error`.
  static SearchError vorn_analysis_error(std::string query, std::string error) {
    return SearchError(Kind::VornAnalysisError, std::move(query), std::move(error));
  }

  Kind kind() const { return kind_; }
  // The path of a FileReadError, the query of a VornAnalysisError.
  const std::string& subject() const { return subject_; }
  const std::string& error() const { return error_; }

  std::string qualified_name() const override;
  // "FileReadError(path=<quoted>, error=<quoted>)", "VornAnalysisError(query=<quoted>, ...)".
  std::string to_string() const override;
  // ["FileReadError", {"path", "error"}], ["VornAnalysisError", {"query", "error"}].
  nlohmann::ordered_json to_json() const override;

 private:
  SearchError(Kind kind, std::string subject, std::string error)
      : kind_(kind), subject_(std::move(subject)), error_(std::move(error)) {}

  // "FileReadError" or "VornAnalysisError"; "path" or "query".
  const char* name() const;
  const char* subject_key() const;

  Kind kind_;
  std::string subject_;
  std::string error_;
};

}  // namespace tavik::tools::search_files
