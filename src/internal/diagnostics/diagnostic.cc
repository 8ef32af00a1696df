/*
 * Turns parsed JSON into a diagnostic from the outside in: the diagnostic's reader hands "loc" to
 * the location's, which hands "start" and "end" to the position's. Each first checks that it has
 * an object and then takes the fields in a fixed order, so with several faults the first in that
 * order is reported. The path grows by one key at each step, so that an error can name the place
 * where it arose.
 */
#include "internal/diagnostics/diagnostic.h"

namespace tavik::internal::diagnostics {

namespace json = core::json;

namespace {

// "error" and "Error" give Error, "warning" and "Warning" give Warning; nothing else.
Level level_from_json(const json::Json& value, const json::JsonPath& path) {
  if (value.is_string()) {
    const std::string& word = value.get_ref<const std::string&>();
    if (word == "error" || word == "Error") return Level::Error;
    if (word == "warning" || word == "Warning") return Level::Warning;
  }
  // Values that are not strings end here too. `fail` does not return, so no level is made up.
  json::fail(path, "Expected 'error' or 'warning'.");
}

}  // namespace

Pos Pos::from_json(const json::Json& value, const json::JsonPath& path) {
  json::expect_object(value, path, "Pos");
  Pos pos;
  pos.line = json::decode_int(json::required_field(value, "line", path), path.key("line"));
  pos.col = json::decode_int(json::required_field(value, "col", path), path.key("col"));
  return pos;
}

Loc Loc::from_json(const json::Json& value, const json::JsonPath& path) {
  json::expect_object(value, path, "Loc");
  Loc loc;
  loc.path = json::decode_string(json::required_field(value, "path", path), path.key("path"));
  loc.start = Pos::from_json(json::required_field(value, "start", path), path.key("start"));
  loc.end = Pos::from_json(json::required_field(value, "end", path), path.key("end"));
  return loc;
}

Diagnostic Diagnostic::from_json(const json::Json& value, const json::JsonPath& path) {
  json::expect_object(value, path, "Diagnostic");
  Diagnostic d;
  d.level = level_from_json(json::required_field(value, "level", path), path.key("level"));
  d.loc = Loc::from_json(json::required_field(value, "loc", path), path.key("loc"));
  d.message =
      json::decode_string(json::required_field(value, "message", path), path.key("message"));
  d.error_code =
      json::decode_int(json::required_field(value, "error_code", path), path.key("error_code"));
  return d;
}

}  // namespace tavik::internal::diagnostics
