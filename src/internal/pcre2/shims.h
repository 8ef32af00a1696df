// The thin native layer between the binding and the 16-bit PCRE2 library.
//
// Each shim passes the pointers it is given straight to the library and returns what the
// library returns; the binding (code.h, matches.h) holds all the logic. Compiled code and
// match data are freed by finalizers that free only non-null pointers. Internal to
// this package: nothing outside it includes the library's header.
#pragma once

#ifndef PCRE2_CODE_UNIT_WIDTH
#define PCRE2_CODE_UNIT_WIDTH 16
#endif
#include <pcre2.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavik::internal::pcre2 {

using CodeHandle = std::shared_ptr<pcre2_code_16>;

// pcre2_compile_16 with no compile context. The handle holds null on failure; the two cells
// then hold the error code and offset.
CodeHandle tarrow_pcre2_compile(const char16_t* pattern, std::size_t length, std::uint32_t options,
                                int* error_code, std::size_t* error_offset);

// Match data whose output vector has room for every group of `code` (no general context);
// null when memory runs out. The caller frees it with tarrow_pcre2_match_data_finalize.
pcre2_match_data_16* tarrow_pcre2_match_data_create_from_pattern(const pcre2_code_16* code);

// pcre2_match_16 with no match context; the library's result code.
int tarrow_pcre2_match(const pcre2_code_16* code, const char16_t* subject, std::size_t length,
                       std::size_t start_offset, std::uint32_t options,
                       pcre2_match_data_16* match_data);

std::size_t* tarrow_pcre2_get_ovector_pointer(pcre2_match_data_16* match_data);

// Where the last match attempt found its match start.
std::size_t tarrow_pcre2_get_startchar(pcre2_match_data_16* match_data);

int tarrow_pcre2_pattern_info_uint32(const pcre2_code_16* code, std::uint32_t item,
                                     std::uint32_t* value);
int tarrow_pcre2_pattern_info_uint16_pointer(const pcre2_code_16* code, std::uint32_t item,
                                             const char16_t** value);

// Units written into `buffer`, or a negative code when the library has no message.
int tarrow_pcre2_get_error_message(int error_code, char16_t* buffer, std::size_t length);

void tarrow_pcre2_code_finalize(pcre2_code_16* code);
void tarrow_pcre2_match_data_finalize(pcre2_match_data_16* match_data);

// The library's constants under the names the binding uses.
constexpr int tarrow_pcre2_ERROR_NOMATCH() {
  return PCRE2_ERROR_NOMATCH;
}
constexpr int tarrow_pcre2_ERROR_NOMEMORY() {
  return PCRE2_ERROR_NOMEMORY;
}
constexpr std::uint32_t tarrow_pcre2_NOTEMPTY_ATSTART() {
  return PCRE2_NOTEMPTY_ATSTART;
}
constexpr std::uint32_t tarrow_pcre2_ANCHORED() {
  return PCRE2_ANCHORED;
}
constexpr std::uint32_t tarrow_pcre2_SUBSTITUTE_OVERFLOW_LENGTH() {
  return PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_CR() {
  return PCRE2_NEWLINE_CR;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_LF() {
  return PCRE2_NEWLINE_LF;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_CRLF() {
  return PCRE2_NEWLINE_CRLF;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_ANY() {
  return PCRE2_NEWLINE_ANY;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_ANYCRLF() {
  return PCRE2_NEWLINE_ANYCRLF;
}
constexpr std::uint32_t tarrow_pcre2_NEWLINE_NUL() {
  return PCRE2_NEWLINE_NUL;
}

constexpr std::uint32_t tarrow_pcre2_INFO_ALLOPTIONS() {
  return PCRE2_INFO_ALLOPTIONS;
}
constexpr std::uint32_t tarrow_pcre2_INFO_ARGOPTIONS() {
  return PCRE2_INFO_ARGOPTIONS;
}
constexpr std::uint32_t tarrow_pcre2_INFO_BACKREFMAX() {
  return PCRE2_INFO_BACKREFMAX;
}
constexpr std::uint32_t tarrow_pcre2_INFO_BSR() {
  return PCRE2_INFO_BSR;
}
constexpr std::uint32_t tarrow_pcre2_INFO_CAPTURECOUNT() {
  return PCRE2_INFO_CAPTURECOUNT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_FIRSTCODEUNIT() {
  return PCRE2_INFO_FIRSTCODEUNIT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_FIRSTCODETYPE() {
  return PCRE2_INFO_FIRSTCODETYPE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_FIRSTBITMAP() {
  return PCRE2_INFO_FIRSTBITMAP;
}
constexpr std::uint32_t tarrow_pcre2_INFO_HASCRORLF() {
  return PCRE2_INFO_HASCRORLF;
}
constexpr std::uint32_t tarrow_pcre2_INFO_JCHANGED() {
  return PCRE2_INFO_JCHANGED;
}
constexpr std::uint32_t tarrow_pcre2_INFO_JITSIZE() {
  return PCRE2_INFO_JITSIZE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_LASTCODEUNIT() {
  return PCRE2_INFO_LASTCODEUNIT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_LASTCODETYPE() {
  return PCRE2_INFO_LASTCODETYPE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_MATCHEMPTY() {
  return PCRE2_INFO_MATCHEMPTY;
}
constexpr std::uint32_t tarrow_pcre2_INFO_MATCHLIMIT() {
  return PCRE2_INFO_MATCHLIMIT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_MAXLOOKBEHIND() {
  return PCRE2_INFO_MAXLOOKBEHIND;
}
constexpr std::uint32_t tarrow_pcre2_INFO_NAMECOUNT() {
  return PCRE2_INFO_NAMECOUNT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_NAMEENTRYSIZE() {
  return PCRE2_INFO_NAMEENTRYSIZE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_NAMETABLE() {
  return PCRE2_INFO_NAMETABLE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_NEWLINE() {
  return PCRE2_INFO_NEWLINE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_DEPTHLIMIT() {
  return PCRE2_INFO_DEPTHLIMIT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_SIZE() {
  return PCRE2_INFO_SIZE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_HASBACKSLASHC() {
  return PCRE2_INFO_HASBACKSLASHC;
}
constexpr std::uint32_t tarrow_pcre2_INFO_FRAMESIZE() {
  return PCRE2_INFO_FRAMESIZE;
}
constexpr std::uint32_t tarrow_pcre2_INFO_HEAPLIMIT() {
  return PCRE2_INFO_HEAPLIMIT;
}
constexpr std::uint32_t tarrow_pcre2_INFO_EXTRAOPTIONS() {
  return PCRE2_INFO_EXTRAOPTIONS;
}

}  // namespace tavik::internal::pcre2
