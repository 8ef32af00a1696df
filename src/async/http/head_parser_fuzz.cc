// Fuzz target of the HTTP head parser: any input ends in Complete, NeedMore or one of the
// parser's errors, and feeding it in two pieces (the first byte of the input picks the kind of
// head and the cut)
// gives the same answer and the same head as feeding it whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "async/http/head_parser.h"
#include "async/http/protocol_error.h"
#include "async/io/reader_closed.h"
#include "core/strconv.h"
#include "core/utf8.h"

namespace {

using async::http::HeadParser;

// The error's type, or 0 for none; an error of any other type is a finding. A head over the
// bounds counts apart from other bad requests, as a server answers it otherwise.
int error_kind(const std::exception_ptr& error) {
  if (!error) return 0;
  try {
    std::rethrow_exception(error);
  } catch (const async::http::HttpProtocolError& e) {
    (void)e.to_string();
    return e.over_limits() ? 5 : 1;
  } catch (const core::StrConvError&) {
    return 2;
  } catch (const core::utf8::Malformed&) {
    return 3;
  } catch (const async::io::ReaderClosed&) {
    return 4;
  }
}

struct Outcome {
  HeadParser::Status status;
  int error;
  std::size_t head_size;
  std::size_t headers;
};

Outcome run(HeadParser::Kind kind, std::string_view text, std::size_t cut, bool at_end) {
  HeadParser parser(kind);
  HeadParser::Status status = parser.feed(text.substr(0, cut));
  if (status == HeadParser::Status::NeedMore) {
    status = at_end ? parser.finish(text) : parser.feed(text);
  }
  Outcome out{status, error_kind(parser.error()), 0, 0};
  if (status == HeadParser::Status::Complete) {
    out.head_size = parser.head_size();
    out.headers = parser.headers().size();
    if (out.head_size > text.size()) std::abort();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const HeadParser::Kind kind =
      data[0] % 2 == 0 ? HeadParser::Kind::Request : HeadParser::Kind::Response;
  const std::size_t cut = (data[0] / 2) % (text.size() + 1);
  for (bool at_end : {false, true}) {
    const Outcome whole = run(kind, text, text.size(), at_end);
    const Outcome split = run(kind, text, cut, at_end);
    if (whole.status != split.status || whole.error != split.error ||
        whole.head_size != split.head_size || whole.headers != split.headers) {
      std::abort();
    }
  }
  return 0;
}
