// The walk that fills a module from disk, and the lookup of a file's package.
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"
#include "internal/vorn/module.h"

namespace tavik::internal::vorn {

namespace {

bool is_source_name(std::string_view name) {
  return name.ends_with(".trw") || name.ends_with(".trw.md");
}

}  // namespace

Async<std::shared_ptr<Module>> Module::load(std::string path) {
  std::shared_ptr<Module> module = co_await create(std::move(path));
  co_await module->scan();
  co_return module;
}

Async<void> Module::scan() {
  std::set<std::string> visited;
  co_await load_pkg(source_, visited);
}

Async<void> Module::load_pkg(std::string directory, std::set<std::string>& visited) {
  if (!co_await fsx::exists(directory)) co_return;
  std::string real = co_await fsx::resolve(directory);
  if (!visited.insert(real).second) co_return;
  // Everything under another module's description belongs to that module.
  if (real != path_ && co_await fsx::exists_as_file(path::join(real, kModuleFile))) co_return;
  const bool is_package = co_await fsx::exists_as_file(path::join(real, kPackageFile));
  std::shared_ptr<Package> pkg;
  if (is_package) {
    const std::string source = co_await fsx::resolve(source_);
    std::string name = package_name(path::relative(source, real));
    // Registered before any of its files is read or any directory below it is walked.
    pkg = co_await Package::create(real, std::move(name));
    add_package(pkg);
  }
  const std::vector<fsx::DirectoryEntry> entries = co_await fsx::list_directory(real);
  for (const fsx::DirectoryEntry& entry : entries) {
    // The assistant's own directory is never part of a project.
    if (entry.kind == fsx::FileKind::Directory && entry.name != fsx::kAgentDirectory) {
      co_await load_pkg(entry.path, visited);
    } else if (pkg && entry.kind == fsx::FileKind::Regular && is_source_name(entry.name)) {
      co_await pkg->add_file(entry.path);
    }
  }
}

Async<std::shared_ptr<Package>> Module::locate_package(std::string path) {
  const std::string directory(path::dirname(path));
  std::string name = package_name(path::relative(source_, directory));
  if (std::shared_ptr<Package> known = package(name)) co_return known;
  std::shared_ptr<Package> pkg = co_await Package::create(directory, name);
  packages_.set(std::move(name), pkg);
  co_return pkg;
}

}  // namespace tavik::internal::vorn
