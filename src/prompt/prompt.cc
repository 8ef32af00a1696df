#include "prompt/prompt.h"

namespace tavik::prompt {

namespace {

// kPrelude and kTarrow, made from prelude.txt and tarrow.md by the build.
#include "prompt/texts.inc"

}  // namespace

std::string_view prelude() {
  return kPrelude;
}

std::string_view tarrow() {
  return kTarrow;
}

}  // namespace tavik::prompt
