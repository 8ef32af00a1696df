/*
 * Supplies two fixed strings: a package-qualified name and the bare error text.
 */
#include "async/io/reader_closed.h"

namespace async::io {

std::string ReaderClosed::qualified_name() const {
  return "tarrowlang/async/io.ReaderClosed.ReaderClosed";
}

std::string ReaderClosed::to_string() const {
  return "ReaderClosed";
}

}  // namespace async::io
