/*
 * Compiles any source, but attaches the shared scanner only when it equals kCl100kBasePattern.
 */
#include "internal/tiktoken/pattern.h"

namespace tavik::internal::tiktoken {

Pattern::Pattern(std::u16string_view source)
    : code_(pcre2::compile(source)),
      scanner_(source == kCl100kBasePattern ? &Scanner::shared() : nullptr) {}

}  // namespace tavik::internal::tiktoken
