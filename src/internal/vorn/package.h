// A package of a project: a directory described by `vorn.pkg.json`, and the source files
// directly inside it.
//
// The description is read leniently: a file that cannot be parsed, or holds something else
// than an object, gives a package with every default; only a missing or unreadable file and a
// failing status query of the directory fail. "import", "test-import" and "wbtest-import" are
// arrays of imports (a path text, or an object with the texts "path" and "alias"); one element
// of another form voids the whole key. "is-main", then "is_main", set `is_main` when boolean.
//
// Packages are shared like files: `Package::create` gives a `std::shared_ptr`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/async.h"
#include "core/json/json.h"
#include "core/json/path.h"
#include "internal/diagnostics/diagnostics.h"
#include "internal/vorn/file.h"
#include "internal/vorn/ordered_map.h"

namespace tavik::internal::vorn {

inline constexpr std::string_view kPackageFile = "vorn.pkg.json";

struct Import {
  std::string path;
  // Absent for the text form.
  std::optional<std::string> alias;

  // Raises `core::json::JsonDecodeError` "Invalid Import" at `path` for any other form.
  static Import from_json(const core::json::Json& value, const core::json::JsonPath& path);
  friend bool operator==(const Import&, const Import&) = default;
};

class Package;

// The files of some packages, package by package, each package's files in their order. The
// packages are fixed when the sequence is made; a package's files are looked at when the walk
// reaches it, so files added to a later package before then are included. Iterators borrow the
// sequence: keep it alive while walking (a range-for over `files()` does).
class FileSequence {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = std::shared_ptr<File>;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = std::shared_ptr<File>;

    iterator() = default;
    std::shared_ptr<File> operator*() const;
    iterator& operator++();
    void operator++(int) { ++*this; }
    bool operator==(const iterator& other) const;

   private:
    friend class FileSequence;
    iterator(const std::vector<std::shared_ptr<Package>>* packages, std::size_t package);
    void settle();

    const std::vector<std::shared_ptr<Package>>* packages_ = nullptr;
    std::size_t package_ = 0;
    std::size_t file_ = 0;
  };

  explicit FileSequence(std::vector<std::shared_ptr<Package>> packages)
      : packages_(std::move(packages)) {}
  iterator begin() const { return iterator(&packages_, 0); }
  iterator end() const { return iterator(&packages_, packages_.size()); }

 private:
  std::vector<std::shared_ptr<Package>> packages_;
};

class Package : public std::enable_shared_from_this<Package> {
 public:
  // Reads `vorn.pkg.json` of the directory `path`; the package has no files yet.
  static Async<std::shared_ptr<Package>> create(std::string path, std::string name);

  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;

  // Modification time of the directory itself when the package was made, in seconds.
  std::int64_t mtime() const { return mtime_; }
  bool is_main() const { return is_main_; }
  const std::string& name() const { return name_; }
  // The directory exactly as given to `create`.
  const std::string& path() const { return path_; }
  const std::vector<Import>& import() const { return import_; }
  const std::vector<Import>& test_import() const { return test_import_; }
  const std::vector<Import>& wbtest_import() const { return wbtest_import_; }

  // The file under this exact path text, or nullptr.
  std::shared_ptr<File> file(std::string_view path) const;
  std::size_t file_count() const { return files_.size(); }
  // The file at position i of the insertion order.
  const std::shared_ptr<File>& file_at(std::size_t i) const { return files_.entries()[i].second; }

  // Adds the file under the path text (keeping a file already there), then loads it, so adding
  // a path again reloads the file only when it changed. Raises what `File::load` raises.
  Async<void> add_file(std::string path);
  FileSequence files();

  // Files the diagnostic under the file its path names exactly; for a path that names none,
  // prints "Warning: Diagnostic path <path> not found in package <name>" on standard output
  // and drops it. Never fails.
  void add_diagnostic(const Diagnostic& diagnostic);
  void clear_diagnostics();

  // The build check of this package alone, run from the module directory `directory`; the
  // diagnostics are returned, not filed.
  Async<Diagnostics> check(std::optional<std::string> patch_file,
                           std::optional<std::string> target_dir, std::string directory);

 private:
  Package(std::string path, std::string name) : path_(std::move(path)), name_(std::move(name)) {}

  std::int64_t mtime_ = 0;
  bool is_main_ = false;
  std::string path_;
  std::string name_;
  InsertionOrderedMap<std::shared_ptr<File>> files_;
  std::vector<Import> import_;
  std::vector<Import> test_import_;
  std::vector<Import> wbtest_import_;
};

}  // namespace tavik::internal::vorn
