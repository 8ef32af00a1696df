// One compiler diagnostic as the toolchain reports it, and the readers of its JSON line form.
//
// A line is an object with "level", "loc", "message" and "error_code", all required; "loc"
// holds "path", "start" and "end", a position holds "line" and "col". Other keys are ignored.
// Lines and columns count from 1 and the end column of a range is the column after its last
// character; the readers store the numbers as they come and check no range. Every number is
// read as a 32-bit integer, cut toward zero; one outside that range refuses the value. The
// readers raise `core::json::JsonDecodeError` with the conventional texts ("Missing field
// level", "Expected object to deserialize Loc", "Expected 'error' or 'warning'.").
#pragma once

#include <cstdint>
#include <string>

#include "core/json/decode.h"
#include "core/json/json.h"
#include "core/json/path.h"

namespace tavik::internal::diagnostics {

enum class Level { Error, Warning };

struct Pos {
  std::int32_t line = 0;
  std::int32_t col = 0;

  static Pos from_json(const core::json::Json& value, const core::json::JsonPath& path);
  friend bool operator==(const Pos&, const Pos&) = default;
};

struct Loc {
  // The source file as the toolchain names it, relative or absolute.
  std::string path;
  Pos start;
  Pos end;

  static Loc from_json(const core::json::Json& value, const core::json::JsonPath& path);
  friend bool operator==(const Loc&, const Loc&) = default;
};

struct Diagnostic {
  Level level = Level::Error;
  Loc loc;
  std::string message;
  std::int32_t error_code = 0;

  static Diagnostic from_json(const core::json::Json& value, const core::json::JsonPath& path);
  friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

}  // namespace tavik::internal::diagnostics
