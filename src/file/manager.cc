/*
 * Resolves path arguments against a working directory held in a shared record; absolute arguments
 * bypass that directory, and both kinds end up normalised.
 */
#include "file/manager.h"

#include "internal/path/path.h"

namespace tavik::file {

std::string Manager::resolve(std::string_view path) const {
  if (internal::path::is_absolute(path)) return internal::path::resolve(path);
  return internal::path::resolve(internal::path::join(working_directory, path));
}

std::shared_ptr<Manager> manager(std::string working_directory) {
  return std::make_shared<Manager>(Manager{std::move(working_directory)});
}

}  // namespace tavik::file
