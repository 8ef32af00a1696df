// The patch check's file: which segment the build tool is to drop from its file and which text
// it is to add as a file of the package, and the names derived for both.
//
// The file is one compact JSON line, keys in this order:
//
//   {"drops":[{"file":"/w/p/src/lib.trw","index":2}],
//    "patches":[{"content":"...","name":"patch--w-p-src-lib-replace-2.patch.json"}]}
//
// Names come from the stem of the source path (everything before its last ".", directories
// included): the patch file is "patch_test.json" for a stem ending in "_test", else
// "patch_wbtest.json" for one ending in "_wbtest", else "patch.json"; the added file is
// "patch-" + the stem with "/" turned into "-" + "-replace-" + the index + "." + the patch
// file's name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"

namespace tavik::internal::vorn {

inline constexpr std::string_view kCheckPatchTemplate = "vorn-check-patch-XXXXXXX";

struct Drop {
  std::string file;
  std::int64_t index = 0;
  core::json::Json to_json() const;
};

struct Patched {
  std::string content;
  std::string name;
  core::json::Json to_json() const;
};

struct Patch {
  std::vector<Drop> drops;
  std::vector<Patched> patches;
  core::json::Json to_json() const;
};

std::string patch_file_name(std::string_view source_path);
std::string generated_file_name(std::string_view source_path, std::int64_t index);

}  // namespace tavik::internal::vorn
