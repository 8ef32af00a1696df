/*
 * Serves the prelude as a view of static storage, valid for the whole run.
 */
#include "prompt/prompt.h"

namespace tavik::prompt {

namespace {

constexpr std::string_view kPrelude =
    R"prompt(You are a highly skilled software developer with extensive knowledge in many)prompt";

}  // namespace

std::string_view prelude() {
  return kPrelude;
}

}  // namespace tavik::prompt
