// A project of the served language: the module described by `vorn.mod.json`, its packages, and
// the loader that fills them from disk.
//
// `Module::load` reads the description and walks the source directory depth first, in listing
// order: every directory with a regular `vorn.pkg.json` becomes a package (named after the
// module, "/" and its path relative to the source directory; the module's own name at the
// source directory itself), and its ".trw" and ".trw.md" files are read and split into
// segments. Directories named ".vornagent" and nested modules (directories with a regular
// `vorn.mod.json`) are skipped, symbolic links are neither entered nor read, and each real
// directory is entered once. Any failure of the walk fails the load.
//
// `vorn.mod.json` must hold an object with a text "name" ("Invalid vorn.mod.json: expected
// object with 'name'." otherwise); "version" defaults to "0.1.0", "description" to "", and
// "source" (relative to the module, or absolute) to the module directory.
//
// Modules are shared: `Module::load` and `Module::create` give a `std::shared_ptr`.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "async/async.h"
#include "internal/diagnostics/diagnostics.h"
#include "internal/vorn/file.h"
#include "internal/vorn/ordered_map.h"
#include "internal/vorn/package.h"

namespace tavik::internal::vorn {

inline constexpr std::string_view kModuleFile = "vorn.mod.json";

class Module;

// One package of one module, by name.
struct PackageView {
  std::shared_ptr<Module> module;
  std::string name;

  std::shared_ptr<Package> package() const;
  FileSequence files() const;
};

class Module : public std::enable_shared_from_this<Module> {
 public:
  // Reads the description of the module at `path` and walks its packages. Raises `OSError` or
  // `errno_::Errno` of the file system, `core::json::ParseError`, `core::utf8::Malformed` and
  // the `core::Failure` of a description without a name.
  static Async<std::shared_ptr<Module>> load(std::string path);
  // Reads the description only; the module has no packages.
  static Async<std::shared_ptr<Module>> create(std::string path);

  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // The module directory, absolute with every link resolved.
  const std::string& path() const { return path_; }
  const std::string& name() const { return name_; }
  // The directory under which packages are searched.
  const std::string& source() const { return source_; }
  const std::string& version() const { return version_; }
  const std::string& description() const { return description_; }

  // The package under this name, or nullptr.
  std::shared_ptr<Package> package(std::string_view name) const;
  void add_package(std::shared_ptr<Package> package);
  std::vector<PackageView> packages();
  // Every file of every package, package by package (the packages as they are now).
  FileSequence files() const;
  void clear_diagnostics();

  // Walks the source directory again: packages found replace their entries in place, known
  // files are reloaded only when they changed.
  Async<void> scan();
  // The walk of one directory and everything under it.
  Async<void> load_pkg(std::string directory, std::set<std::string>& visited);
  // The package of the file at `path` (by its directory, relative to `source`), loaded from
  // that directory and registered when the walk did not find it. Raises what reading its
  // description raises.
  Async<std::shared_ptr<Package>> locate_package(std::string path);

  // Clears every diagnostic, runs the build check of the whole module and files each
  // diagnostic under its package, file and segment (diagnostics with a blank path are
  // skipped). Raises what the check and `locate_package` raise.
  Async<void> check(std::optional<std::string> patch_file = std::nullopt,
                    std::optional<std::string> target_dir = std::nullopt);

  // The diagnostics the build check would report for `segment` if its text were `content`,
  // with the segment's file as their path; no project file is touched. Raises what the check
  // and `locate_package` raise.
  Async<Diagnostics> check_patch_replace(SegmentView segment, std::string content);

 private:
  Module() = default;
  std::string package_name(std::string_view relative) const;

  std::string path_;
  std::string name_;
  std::string source_;
  std::string version_ = "0.1.0";
  std::string description_;
  InsertionOrderedMap<std::shared_ptr<Package>> packages_;
};

}  // namespace tavik::internal::vorn
