/*
 * Tries out a replacement for one segment without touching its source file. A patch written to a
 * temporary directory tells the build tool to drop the segment and add the new text under a
 * generated name. The same name then picks that text's diagnostics out of the package's results,
 * and they are returned under the source path.
 */
#include "internal/vorn/patch.h"

#include <algorithm>
#include <utility>

#include "async/io/bytes.h"
#include "core/json/write.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/temporary_directory.h"
#include "internal/path/path.h"
#include "internal/vorn/module.h"

namespace tavik::internal::vorn {

namespace json = core::json;

json::Json Drop::to_json() const {
  json::Json out = json::Json::object();
  out["file"] = file;
  out["index"] = index;
  return out;
}

json::Json Patched::to_json() const {
  json::Json out = json::Json::object();
  out["content"] = content;
  out["name"] = name;
  return out;
}

json::Json Patch::to_json() const {
  json::Json out = json::Json::object();
  out["drops"] = json::Json::array();
  for (const Drop& d : drops) out["drops"].push_back(d.to_json());
  out["patches"] = json::Json::array();
  for (const Patched& p : patches) out["patches"].push_back(p.to_json());
  return out;
}

// The order of the two tests does not matter: "lib_wbtest" ends in "btest", so it cannot match
// "_test".
std::string patch_file_name(std::string_view source_path) {
  const std::string_view stem = path::stem(source_path);
  if (stem.ends_with("_test")) return "patch_test.json";
  if (stem.ends_with("_wbtest")) return "patch_wbtest.json";
  return "patch.json";
}

std::string generated_file_name(std::string_view source_path, std::int64_t index) {
  std::string stem(path::stem(source_path));
  // The stem keeps its directories, so "/w/p/src/lib" must become "-w-p-src-lib" to serve as a
  // single file name.
  std::replace(stem.begin(), stem.end(), '/', '-');
  return "patch-" + stem + "-replace-" + std::to_string(index) + "." + patch_file_name(source_path);
}

// The callback holds a shared pointer to the module, which keeps it alive while the check is
// suspended.
Async<Diagnostics> Module::check_patch_replace(SegmentView segment, std::string content) {
  co_return co_await fsx::with_temporary_directory(
      kCheckPatchTemplate,
      [self = shared_from_this(), segment = std::move(segment),
       content = std::move(content)](std::string dir) -> Async<Diagnostics> {
        const std::string& source_path = segment.file->path();
        std::shared_ptr<Package> pkg = co_await self->locate_package(source_path);
        const std::string added = generated_file_name(source_path, segment.index);
        const std::string patch_path = path::join(dir, patch_file_name(source_path));
        const Patch patch{{{source_path, segment.index}}, {{content, added}}};
        co_await fsx::write_bytes_to_file(patch_path,
                                          async::io::Bytes(json::write(patch.to_json())));
        const Diagnostics found = co_await pkg->check(patch_path, dir, self->path_);
        Diagnostics selected;
        for (const Diagnostic& d : found) {
          // A suffix match accepts the added file whatever directory precedes its name.
          if (!d.loc.path.ends_with(added)) continue;
          Diagnostic moved = d;
          // Only the path moves; lines and columns still count from the start of `content`.
          moved.loc.path = source_path;
          selected.push(std::move(moved));
        }
        co_return selected;
      });
}

}  // namespace tavik::internal::vorn
