// What the parts of an HTTP/1.1 message may hold, byte by byte: the checks that the head parser
// and the body reader make of request targets, field lines, lengths and chunk lines.
//
// Each is strict where a lenient reading could make two parsers disagree on where a message
// ends (a smuggled request): a length is decimal digits only, a chunk size hexadecimal digits
// only, a field name a token with nothing between it and its colon, a field value without NUL,
// CR or LF, and a request target only the bytes a URI may hold. No function allocates or
// throws; every one looks at each byte once, through a table.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace async::http {

// One or more token characters (the letters, digits and !#$%&'*+-.^_`|~).
bool is_token(std::string_view text);

// Only bytes a request target may hold: letters, digits, -._~ !$&'()*+,;= :@/? %, and the
// brackets of an IPv6 host. No control character, space, byte above 0x7e, nor any of "#<>\^`{|}.
// An empty text passes (the caller decides what an empty target means).
bool is_request_target(std::string_view text);

// A field line split at its colon.
struct FieldLine {
  std::string_view name;
  // Without the one space that may follow the colon; nothing else is trimmed.
  std::string_view value;
};

// `line` (without its CR LF) as a field line: a token, at once a colon, and a value that is not
// empty unless a space follows the colon (then it is the empty value), and that holds no NUL, CR
// or LF. None for anything else, among it a line that begins with a space or a tab (a folded
// continuation of the previous line).
std::optional<FieldLine> split_field_line(std::string_view line);

// A Content-Length value: one or more decimal digits (leading zeros allowed), at most
// `kMaxLength`. None with `out_of_range` false for any other text, none with it true for digits
// worth more.
inline constexpr std::int64_t kMaxLength = 0x7fffffff;
std::optional<std::int64_t> parse_length(std::string_view text, bool& out_of_range);

// A chunk-size line (without its CR LF): one or more hexadecimal digits worth at most
// `kMaxLength`, then, optionally, chunk extensions, which are checked and ignored: each is
// optional white space, ";", optional white space, a token, and optionally "=" with a token or
// a quoted string, the "=" with optional white space around it. None for anything else (a
// sign, a prefix, white space before the size, an empty line).
std::optional<std::int64_t> parse_chunk_size_line(std::string_view line);

}  // namespace async::http
