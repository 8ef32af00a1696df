/*
 * Builds a Module from its description and answers queries about the packages registered in it.
 * Module::create fills the description fields and leaves the package map empty; packages enter
 * later through add_package. Package lookups, views, file sequences and diagnostic clearing then
 * read that one insertion-ordered map. A PackageView stores a module and a name, so each use looks
 * up whichever package is registered at that moment.
 */
#include "internal/vorn/module.h"

#include "core/error.h"
#include "core/json/parse.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::internal::vorn {

namespace json = core::json;

namespace {

const char kInvalidModuleFile[] = "Invalid vorn.mod.json: expected object with 'name'.";

// The text under `key`, or nothing when it is absent or not a text.
std::optional<std::string> text_of(const json::Json& object, std::string_view key) {
  const json::Json* value = json::find_field(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

std::shared_ptr<Package> PackageView::package() const {
  return module->package(name);
}

FileSequence PackageView::files() const {
  return package()->files();
}

Async<std::shared_ptr<Module>> Module::create(std::string path) {
  std::string real = co_await fsx::resolve(path);
  const json::Json document = json::parse(co_await fsx::read_file(path::join(real, kModuleFile)));
  std::optional<std::string> name;
  // A document such as ["name"] leaves the name empty and fails like a missing one. Past that
  // check the document is known to be an object, which the later text_of calls rely on.
  if (document.is_object()) name = text_of(document, "name");
  if (!name) throw core::Failure(kInvalidModuleFile);
  // The constructor is private, so std::make_shared could not reach it.
  std::shared_ptr<Module> module(new Module());
  module->name_ = std::move(*name);
  const std::optional<std::string> source = text_of(document, "source");
  if (!source) {
    module->source_ = real;
  } else if (path::is_absolute(*source)) {
    // Kept as written, neither resolved nor checked; a relative source is resolved below, and a
    // missing one fails there.
    module->source_ = *source;
  } else {
    module->source_ = co_await fsx::resolve(path::join(real, *source));
  }
  if (auto version = text_of(document, "version")) module->version_ = std::move(*version);
  if (auto description = text_of(document, "description")) {
    module->description_ = std::move(*description);
  }
  // Moved last because the source branches above still read it.
  module->path_ = std::move(real);
  co_return module;
}

std::shared_ptr<Package> Module::package(std::string_view name) const {
  const std::shared_ptr<Package>* p = packages_.find(name);
  return p == nullptr ? nullptr : *p;
}

void Module::add_package(std::shared_ptr<Package> package) {
  // Copied out first, since the next line gives the pointer away.
  std::string name = package->name();
  packages_.set(std::move(name), std::move(package));
}

std::vector<PackageView> Module::packages() {
  std::vector<PackageView> views;
  for (const auto& entry : packages_.entries()) views.push_back({shared_from_this(), entry.first});
  return views;
}

FileSequence Module::files() const {
  std::vector<std::shared_ptr<Package>> packages;
  for (const auto& entry : packages_.entries()) packages.push_back(entry.second);
  return FileSequence(std::move(packages));
}

void Module::clear_diagnostics() {
  for (const auto& entry : packages_.entries()) entry.second->clear_diagnostics();
}

std::string Module::package_name(std::string_view relative) const {
  // In module "tools", "lib/fmt" gives "tools/lib/fmt", and "." gives "tools".
  if (relative.empty() || relative == ".") return name_;
  return name_ + "/" + std::string(relative);
}

}  // namespace tavik::internal::vorn
