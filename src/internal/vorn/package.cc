/*
 * Decodes package descriptions, keeps each package's files and iterates over files across
 * packages. Package::create reads the description and leaves the file map empty; add_file then
 * registers and loads files one by one. Diagnostics are routed by exact path text through that
 * same map. FileSequence iterators hold a package index and a file index and read file counts
 * live, with settle moving them past exhausted packages.
 */
#include "internal/vorn/package.h"

#include "core/json/decode.h"
#include "core/json/parse.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/stat.h"
#include "internal/path/path.h"
#include "internal/pino/console_writer.h"
#include "internal/vorn/runners.h"

namespace tavik::internal::vorn {

namespace json = core::json;

namespace {

// The imports under `key`, or nothing when the key is absent or not all of it is imports.
std::optional<std::vector<Import>> imports_of(const json::Json& object, std::string_view key) {
  const json::Json* value = json::find_field(object, key);
  if (value == nullptr) return std::nullopt;
  try {
    // Starting the path at the key is only for the error, which is swallowed here: one bad element
    // makes the whole list absent and the caller keeps its default.
    return json::decode_array(*value, json::JsonPath().key(key), Import::from_json);
  } catch (const json::JsonDecodeError&) {
    return std::nullopt;
  }
}

std::optional<bool> bool_of(const json::Json& object, std::string_view key) {
  const json::Json* value = json::find_field(object, key);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace

Import Import::from_json(const json::Json& value, const json::JsonPath& path) {
  if (value.is_string()) return {value.get<std::string>(), std::nullopt};
  if (value.is_object()) {
    const json::Json* p = json::find_field(value, "path");
    const json::Json* alias = json::find_field(value, "alias");
    if (p != nullptr && p->is_string() && alias != nullptr && alias->is_string()) {
      return {p->get<std::string>(), alias->get<std::string>()};
    }
  }
  // Throws, so no return value is needed after it.
  json::fail(path, "Invalid Import");
}

Async<std::shared_ptr<Package>> Package::create(std::string path, std::string name) {
  // Read before the package exists, so a missing file fails outside the try below; the path is
  // also still needed here before it is moved.
  const std::string text = co_await fsx::read_file(path::join(path, kPackageFile));
  std::shared_ptr<Package> pkg(new Package(std::move(path), std::move(name)));
  std::optional<json::Json> document;
  try {
    document = json::parse(text);
  } catch (const json::ParseError&) {
    // A description that does not parse gives every default.
  }
  if (document && document->is_object()) {
    if (auto v = imports_of(*document, "import")) pkg->import_ = std::move(*v);
    if (auto v = imports_of(*document, "test-import")) pkg->test_import_ = std::move(*v);
    if (auto v = imports_of(*document, "wbtest-import")) pkg->wbtest_import_ = std::move(*v);
    if (auto v = bool_of(*document, "is-main")) pkg->is_main_ = *v;
    // Comes second so that this spelling wins when both are boolean; a non-boolean value leaves
    // the earlier result alone.
    if (auto v = bool_of(*document, "is_main")) pkg->is_main_ = *v;
  }
  // Uses the stored path because the parameter has been moved from.
  pkg->mtime_ = fsx::stat(pkg->path_).mtime();
  co_return pkg;
}

std::shared_ptr<File> Package::file(std::string_view path) const {
  const std::shared_ptr<File>* f = files_.find(path);
  return f == nullptr ? nullptr : *f;
}

Async<void> Package::add_file(std::string path) {
  std::shared_ptr<File> f = file(path);
  if (!f) {
    f = File::create(path);
    // Registered before loading, so the file stays in the map even if load throws.
    files_.set(std::move(path), f);
  }
  co_await f->load();
}

FileSequence Package::files() {
  return FileSequence({shared_from_this()});
}

void Package::add_diagnostic(const Diagnostic& diagnostic) {
  if (std::shared_ptr<File> f = file(diagnostic.loc.path)) {
    f->add_diagnostic(diagnostic);
    return;
  }
  // Through the console writer, like every other line of ours: a reader of standard output
  // that stops reading must not hold the event loop, and the line keeps its place among the
  // log lines.
  pino::write_console_line("Warning: Diagnostic path " + diagnostic.loc.path +
                           " not found in package " + name_ + "\n");
}

void Package::clear_diagnostics() {
  for (const auto& entry : files_.entries()) entry.second->clear_diagnostics();
}

Async<Diagnostics> Package::check(std::optional<std::string> patch_file,
                                  std::optional<std::string> target_dir, std::string directory) {
  // The qualifier is required: inside the class, plain check would name this member.
  co_return co_await vorn::check(path_, std::move(patch_file), std::move(target_dir),
                                 std::move(directory));
}

FileSequence::iterator::iterator(const std::vector<std::shared_ptr<Package>>* packages,
                                 std::size_t package)
    : packages_(packages), package_(package) {
  // The first package may be empty, so begin() must already move on to a real file.
  settle();
}

void FileSequence::iterator::settle() {
  // A loop, because several empty packages can follow each other: with counts 0, 0 and 2, it
  // starts at package 2, file 0. When none is left, package_ equals the list size, which is the
  // end state.
  while (package_ < packages_->size() && file_ >= (*packages_)[package_]->file_count()) {
    ++package_;
    file_ = 0;
  }
}

std::shared_ptr<File> FileSequence::iterator::operator*() const {
  return (*packages_)[package_]->file_at(file_);
}

FileSequence::iterator& FileSequence::iterator::operator++() {
  ++file_;
  settle();
  return *this;
}

bool FileSequence::iterator::operator==(const iterator& other) const {
  // A default-made iterator has no list and counts as the end. Two end iterators are equal
  // whatever their indexes; otherwise both positions must match, and the lists themselves are not
  // compared.
  const bool at_end = packages_ == nullptr || package_ >= packages_->size();
  const bool other_at_end = other.packages_ == nullptr || other.package_ >= other.packages_->size();
  if (at_end || other_at_end) return at_end == other_at_end;
  return package_ == other.package_ && file_ == other.file_;
}

}  // namespace tavik::internal::vorn
