#include "internal/tiktoken/mergeable_ranks.h"

// The build passes the rank file's absolute path as TAVIK_CL100K_BASE_FILE. The assembler
// copies its bytes into read-only data, which keeps this file quick to compile and the data
// out of every other object.
asm(".pushsection .rodata.tavik_cl100k_base,\"a\",@progbits\n"
    ".globl tavik_cl100k_base_ranks_begin\n"
    ".hidden tavik_cl100k_base_ranks_begin\n"
    "tavik_cl100k_base_ranks_begin:\n"
    ".incbin \"" TAVIK_CL100K_BASE_FILE
    "\"\n"
    ".globl tavik_cl100k_base_ranks_end\n"
    ".hidden tavik_cl100k_base_ranks_end\n"
    "tavik_cl100k_base_ranks_end:\n"
    ".popsection\n");

extern "C" const char tavik_cl100k_base_ranks_begin[];
extern "C" const char tavik_cl100k_base_ranks_end[];

namespace tavik::internal::tiktoken {

std::string_view cl100k_base_mergeable_ranks() {
  return std::string_view(
      tavik_cl100k_base_ranks_begin,
      static_cast<std::size_t>(tavik_cl100k_base_ranks_end - tavik_cl100k_base_ranks_begin));
}

}  // namespace tavik::internal::tiktoken
