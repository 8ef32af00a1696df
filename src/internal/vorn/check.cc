// The build check of a whole module, filed under its packages, files and segments.
#include "core/trim.h"
#include "internal/vorn/module.h"
#include "internal/vorn/runners.h"

namespace tavik::internal::vorn {

Async<void> Module::check(std::optional<std::string> patch_file,
                          std::optional<std::string> target_dir) {
  clear_diagnostics();
  const Diagnostics found =
      co_await vorn::check(std::nullopt, std::move(patch_file), std::move(target_dir), path_);
  for (const Diagnostic& d : found) {
    if (core::is_blank(d.loc.path)) continue;
    std::shared_ptr<Package> pkg = co_await locate_package(d.loc.path);
    pkg->add_diagnostic(d);
  }
}

}  // namespace tavik::internal::vorn
