/*
 * Forwards each call to the matching 16-bit library function, changing only pointer types and
 * passing null for the optional contexts, so the library's defaults apply. A pattern is compiled
 * first; the code then sizes a match data block, a match fills that block, and the output vector
 * and start position are read back from it. Compiled code travels in a shared handle, while match
 * data is a raw pointer.
 */
#include "internal/pcre2/shims.h"

namespace tavik::internal::pcre2 {

// The library's code unit type is uint16_t; ours is char16_t. Both are 16-bit unsigned
// integers, so the pointers are handed across unchanged.
static_assert(sizeof(PCRE2_UCHAR16) == sizeof(char16_t));

CodeHandle tarrow_pcre2_compile(const char16_t* pattern, std::size_t length, std::uint32_t options,
                                int* error_code, std::size_t* error_offset) {
  pcre2_code_16* code = pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern), length, options,
                                         error_code, error_offset, nullptr);
  // A shared_ptr built from a pointer and a deleter runs the deleter even when the pointer is
  // null, so a failed compile also reaches the finalizer and relies on its null test.
  return CodeHandle(code, tarrow_pcre2_code_finalize);
}

pcre2_match_data_16* tarrow_pcre2_match_data_create_from_pattern(const pcre2_code_16* code) {
  return pcre2_match_data_create_from_pattern_16(code, nullptr);
}

int tarrow_pcre2_match(const pcre2_code_16* code, const char16_t* subject, std::size_t length,
                       std::size_t start_offset, std::uint32_t options,
                       pcre2_match_data_16* match_data) {
  return pcre2_match_16(code, reinterpret_cast<PCRE2_SPTR16>(subject), length, start_offset,
                        options, match_data, nullptr);
}

std::size_t* tarrow_pcre2_get_ovector_pointer(pcre2_match_data_16* match_data) {
  // The vector lives inside the match data, so this pointer is dead once that block is freed.
  return pcre2_get_ovector_pointer_16(match_data);
}

std::size_t tarrow_pcre2_get_startchar(pcre2_match_data_16* match_data) {
  return pcre2_get_startchar_16(match_data);
}

int tarrow_pcre2_pattern_info_uint32(const pcre2_code_16* code, std::uint32_t item,
                                     std::uint32_t* value) {
  return pcre2_pattern_info_16(code, item, value);
}

int tarrow_pcre2_pattern_info_uint16_pointer(const pcre2_code_16* code, std::uint32_t item,
                                             const char16_t** value) {
  // A local of the library's own pointer type receives the result; it starts null so that `*value`
  // is defined even when the query fails.
  PCRE2_SPTR16 pointer = nullptr;
  const int rc = pcre2_pattern_info_16(code, item, &pointer);
  *value = reinterpret_cast<const char16_t*>(pointer);
  return rc;
}

int tarrow_pcre2_get_error_message(int error_code, char16_t* buffer, std::size_t length) {
  return pcre2_get_error_message_16(error_code, reinterpret_cast<PCRE2_UCHAR16*>(buffer), length);
}

void tarrow_pcre2_code_finalize(pcre2_code_16* code) {
  if (code != nullptr) pcre2_code_free_16(code);
}

void tarrow_pcre2_match_data_finalize(pcre2_match_data_16* match_data) {
  if (match_data != nullptr) pcre2_match_data_free_16(match_data);
}

}  // namespace tavik::internal::pcre2
