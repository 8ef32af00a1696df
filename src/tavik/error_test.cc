/*
 * Pins the exact text and compact JSON of raised errors through `core::error_text`,
 * `core::error_json` and `core::error_output`. Each row of the table holds a maker built by
 * `raise`; the loop calls it to get a `std::exception_ptr` and gives that one pointer to all three
 * functions. The rows use the real error types, so a change to a type's forms shows up in its own
 * row. No process is run: the failed one is a value filled in by `exit_3`.
 */
#include "core/error_forms.h"

#include <cerrno>
#include <functional>
#include <stdexcept>

#include <gtest/gtest.h>

#include "agent/empty_choices.h"
#include "async/http/protocol_error.h"
#include "async/internal/coroutine/cancelled.h"
#include "async/io/reader_closed.h"
#include "async/os_error/os_error.h"
#include "async/socket/addr.h"
#include "async/socket/resolve_hostname_error.h"
#include "async/timeout_error.h"
#include "async/tls/errors.h"
#include "cmd/server/http_error.h"
#include "core/error.h"
#include "core/json/decode_error.h"
#include "core/json/parse_error.h"
#include "core/json/write.h"
#include "core/strconv.h"
#include "core/utf8.h"
#include "internal/base64/base64.h"
#include "internal/errno/errno.h"
#include "internal/pcre2/pcre2_error.h"
#include "internal/spawn/completed_process.h"
#include "internal/tiktoken/back_tracing.h"
#include "openai/http_error.h"
#include "openai/uri.h"
#include "regexp/internal/parse/regexp_error.h"
#include "regexp/regexp.h"
#include "tavik/model_not_configured.h"
#include "tool/tool_failure.h"
#include "tools/search_files/search_error.h"

namespace tavik {
namespace {

using core::json::JsonPath;
using core::json::ParseError;
using core::json::Position;

// Turns an error into a function that makes an exception pointer from it, so that one table can
// hold errors of unrelated types. `E` is deduced from the argument, and the pointer holds an
// object of exactly that type: a derived error passed through a reference to its base would be cut
// down to the base and lose its overridden forms. `raise(std::runtime_error("bad"))`, for example,
// keeps `std::runtime_error`.
template <class E>
std::function<std::exception_ptr()> raise(E error) {
  // The capture is by value because the parameter is gone once `raise` returns; a reference would
  // dangle by the time the loop calls the maker. `std::function` also needs the closure, and so
  // `E`, to be copyable.
  return [error]() {
    return std::make_exception_ptr(error);
  };
}

// A finished process as a plain value, for the row of `internal::spawn::Failed`. `stderr` is not
// set here: that row expects it as an empty string in the JSON and expects the text to have no
// section for it. The argument with spaces and a semicolon shows that the text quotes each
// argument separately.
internal::spawn::CompletedProcess exit_3() {
  internal::spawn::CompletedProcess p;
  p.exec = "sh";
  p.args = {"-c", "echo out; exit 3"};
  p.status = 3;
  // The output keeps its own line feed, so the expected text ends in two, `out\n\n`: one from here
  // and one added by the text form. The JSON shows the string as it is, `out\n`.
  p.stdout = "out\n";
  p.elapsed = 12;
  return p;
}

// One row per constructor of the catalogue, with its text and its compact JSON.
TEST(ErrorCatalogue, TextAndJsonOfEveryConstructor) {
  struct Case {
    // The `__LINE__` of the row: all rows share one set of expectations, and a failure would
    // otherwise point only at the loop.
    int line;
    std::function<std::exception_ptr()> make;
    std::string text;
    // The written JSON, so a form that is a bare string keeps its quotes, as in `"InvalidEof"`.
    // Comparing the written string also checks the order of object keys. Rows whose value contains
    // `)"` need the raw-string delimiter `j`, because that pair would end a plain `R"(` literal
    // early.
    std::string json;
  };
  // The two forms vary independently, so neither column can be derived from the other.
  // `TimeoutError` has a short text but its qualified name as JSON; `ToolFailure` has its
  // qualified name as text but its message in the JSON; `openai::HttpError` shows its payload in
  // both. In the `Compile` row, offset 3 puts the caret just past the three characters of `(ab`,
  // hence the three spaces before it.
  const Case cases[] = {
      {__LINE__, raise(core::Failure("x")), R"(Failure("x"))", R"(["Failure","x"])"},
      {__LINE__, raise(core::Failure("a\nb")), R"(Failure("a\nb"))", R"(["Failure","a\nb"])"},
      {__LINE__, raise(ParseError::invalid_char(Position{2, 5}, U'x')),
       "Invalid character 'x' at line 2, column 5", R"(["InvalidChar",{"line":2,"column":5},"x"])"},
      {__LINE__, raise(ParseError::invalid_number(Position{1, 1}, "01")),
       "Invalid number 01 at line 1, column 1", R"(["InvalidNumber",{"line":1,"column":1},"01"])"},
      {__LINE__, raise(ParseError::invalid_ident_escape(Position{3, 7})),
       "Invalid escape sequence in identifier at line 3, column 7",
       R"(["InvalidIdentEscape",{"line":3,"column":7}])"},
      {__LINE__, raise(ParseError::invalid_eof()), "Unexpected end of file", R"("InvalidEof")"},
      {__LINE__, raise(ParseError::depth_limit_exceeded()),
       "Depth limit exceeded, please increase the max_nesting_depth parameter",
       R"("DepthLimitExceeded")"},
      {__LINE__,
       raise(core::json::JsonDecodeError(JsonPath().key("start_line"),
                                         "Int::from_json: expected number")),
       R"(JsonDecodeError((/start_line, "Int::from_json: expected number")))",
       R"(["JsonDecodeError",["/start_line","Int::from_json: expected number"]])"},
      {__LINE__, raise(core::StrConvError("value out of range")), "value out of range",
       R"("tarrowlang/core/strconv.StrConvError.StrConvError")"},
      {__LINE__, raise(core::utf8::Malformed()),
       "tarrowlang/core/encoding/utf8.Malformed.Malformed",
       R"("tarrowlang/core/encoding/utf8.Malformed.Malformed")"},
      {__LINE__, raise(async::OSError(ENOENT, "@fs.open(): \"/w/a\"")),
       R"(OSError("@fs.open(): \"/w/a\": No such file or directory"))",
       R"("tarrowlang/async/os_error.OSError.OSError")"},
      {__LINE__, raise(async::TimeoutError()), "TimeoutError",
       R"("tarrowlang/async.TimeoutError.TimeoutError")"},
      {__LINE__, raise(async::Cancelled()), "Cancelled",
       R"("tarrowlang/async/internal/coroutine.Cancelled.Cancelled")"},
      {__LINE__, raise(async::io::ReaderClosed()), "ReaderClosed",
       R"("tarrowlang/async/io.ReaderClosed.ReaderClosed")"},
      {__LINE__, raise(async::tls::ConnectionClosed()), "ConnectionClosed",
       R"("tarrowlang/async/tls.ConnectionClosed.ConnectionClosed")"},
      {__LINE__, raise(async::tls::OpenSSLError("certificate \"x\" expired")),
       R"(OpenSSLError("certificate \"x\" expired"))",
       R"("tarrowlang/async/tls.OpenSSLError.OpenSSLError")"},
      {__LINE__, raise(async::socket::InvalidAddr()), "InvalidAddr",
       R"("tarrowlang/async/socket.InvalidAddr.InvalidAddr")"},
      {__LINE__, raise(async::socket::ResolveHostnameError("Name or service not known")),
       R"(ResolveHostnameError("Name or service not known"))",
       R"("tarrowlang/async/socket.ResolveHostnameError.ResolveHostnameError")"},
      {__LINE__, raise(async::http::HttpProtocolError::bad_request()), "BadRequest",
       R"("tarrowlang/async/http.HttpProtocolError.BadRequest")"},
      {__LINE__, raise(async::http::HttpProtocolError::version_not_supported("HTTP/2.0")),
       R"(HttpVersionNotSupported("HTTP/2.0"))",
       R"("tarrowlang/async/http.HttpProtocolError.HttpVersionNotSupported")"},
      {__LINE__, raise(async::http::HttpProtocolError::not_implemented()), "NotImplemented",
       R"("tarrowlang/async/http.HttpProtocolError.NotImplemented")"},
      {__LINE__, raise(openai::HttpError(429, "{\"error\":\"slow\"}")),
       R"(HttpError(code=429, body="{\"error\":\"slow\"}"))",
       R"(["HttpError",{"code":429,"body":"{\"error\":\"slow\"}"}])"},
      {__LINE__, raise(openai::InvalidUri()), "tarrowlang/tavik/openai.InvalidUri.InvalidUri",
       R"("tarrowlang/tavik/openai.InvalidUri.InvalidUri")"},
      {__LINE__, raise(internal::spawn::Failed(exit_3())),
       "Process \"sh\" \"-c\" \"echo out; exit 3\" failed with status 3.\nStandard "
       "Output:\nout\n\n",
       R"(["Failed",{"exec":"sh","args":["-c","echo out; exit 3"],"status":3,"stdout":"out\n",)"
       R"("stderr":"","elapsed":12}])"},
      {__LINE__, raise(internal::spawn::TimedOut(500, "start\n", "")),
       "tarrowlang/tavik/internal/spawn.TimedOut.TimedOut",
       R"("tarrowlang/tavik/internal/spawn.TimedOut.TimedOut")"},
      {__LINE__, raise(internal::errno_::Errno(ENOENT)), "No such file or directory",
       R"("No such file or directory")"},
      {__LINE__, raise(internal::base64::DecodeError::InvalidChar(U'$')), "InvalidChar('$')",
       R"("tarrowlang/tavik/internal/base64.DecodeError.InvalidChar")"},
      {__LINE__, raise(tool::ToolFailure("Error: boom")),
       "tarrowlang/tavik/tool.ToolFailure.ToolFailure", R"(["ToolFailure","Error: boom"])"},
      {__LINE__, raise(agent::EmptyChoices()), "tarrowlang/tavik/agent.EmptyChoices.EmptyChoices",
       R"("tarrowlang/tavik/agent.EmptyChoices.EmptyChoices")"},
      // 114: the library's "missing closing parenthesis".
      {__LINE__, raise(internal::pcre2::Pcre2Error::Compile(114, 3, u"(ab")),
       "Compilation error @ 3: missing closing parenthesis\n(ab\n   ^",
       R"("tarrowlang/tavik/internal/pcre2.Pcre2Error.Compile")"},
      {__LINE__, raise(internal::pcre2::Pcre2Error::Code(-1)), "no match",
       R"("tarrowlang/tavik/internal/pcre2.Pcre2Error.Code")"},
      {__LINE__, raise(internal::pcre2::Pcre2Error::LookaroundBSK()), "Lookaround BSK",
       R"("tarrowlang/tavik/internal/pcre2.Pcre2Error.LookaroundBSK")"},
      {__LINE__, raise(internal::tiktoken::BackTracing()), "BackTracing", R"("BackTracing")"},
      {__LINE__, raise(regexp::RegexpError(regexp::internal::parse::Err::MissingParenthesis, "(a")),
       R"(RegexpError(err=MissingParenthesis, source_fragment="(a"))",
       R"("tarrowlang/regexp.RegexpError.RegexpError")"},
      {__LINE__,
       raise(regexp::internal::parse::RegexpError(regexp::internal::parse::Err::TrailingBackslash,
                                                  "\\")),
       R"(RegexpError(err=TrailingBackslash, source_fragment="\\"))",
       R"("tarrowlang/regexp/internal/parse.RegexpError.RegexpError")"},
      {__LINE__,
       raise(tools::search_files::SearchError::file_read_error("/w/a \"b\".txt", "OSError(\"x\")")),
       R"j(FileReadError(path="/w/a \"b\".txt", error="OSError(\"x\")"))j",
       R"j(["FileReadError",{"path":"/w/a \"b\".txt","error":"OSError(\"x\")"}])j"},
      {__LINE__,
       raise(tools::search_files::SearchError::vorn_analysis_error(
           "fn @a.b", "vorn ide find-references failed with exit code 2")),
       R"(VornAnalysisError(query="fn @a.b", error="vorn ide find-references failed with exit code 2"))",
       R"(["VornAnalysisError",{"query":"fn @a.b","error":)"
       R"("vorn ide find-references failed with exit code 2"}])"},
      {__LINE__, raise(ModelNotConfigured()),
       "tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured",
       R"("tarrowlang/tavik.ModelNotConfigured.ModelNotConfigured")"},
      // Its body is what the client reads; the forms never show it.
      {__LINE__, raise(cmd::server::HttpError(404, "NotFound", "<h1>404 Not Found</h1>")),
       "tarrowlang/tavik/cmd/server.HttpError.HttpError",
       R"("tarrowlang/tavik/cmd/server.HttpError.HttpError")"},
      // Outside the catalogue: the standard library's own exceptions read as the generic failure.
      {__LINE__, raise(std::runtime_error("bad")), R"(Failure("bad"))", R"(["Failure","bad"])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // One pointer serves all three calls, which also shows that taking one form leaves the error
    // intact for the next.
    const std::exception_ptr error = c.make();
    EXPECT_EQ(core::error_text(error), c.text);
    EXPECT_EQ(core::json::write(core::error_json(error)), c.json);
    // A sink that starts out non-empty tells appending from overwriting: the `BackTracing` row
    // must end as `> BackTracing`, not as `BackTracing`.
    std::string sink = "> ";
    core::error_output(error, sink);
    EXPECT_EQ(sink, "> " + c.text);
  }
}

}  // namespace
}  // namespace tavik
