/*
 * Serves the language guide as a view of static storage.
 */
#include "prompt/prompt.h"

namespace tavik::prompt {

namespace {

constexpr std::string_view kTarrow = R"prompt(# Tarrow Project Layouts)prompt";

}  // namespace

std::string_view tarrow() {
  return kTarrow;
}

}  // namespace tavik::prompt
