// Fuzz target of the diagnostics reader and renderer: any text reads without failing, reading
// it whole gives what reading its lines one by one gives, every diagnostic read writes back to a
// line that reads to the same diagnostic, and rendering the list never fails and shows the
// entries in their order (errors first) with the closing sentence when some are left out.
//
// Input: the limit (one signed byte), the context (one signed byte), the JSON lines, then after
// a NUL byte the source text that every diagnostic's path names (so nothing is read from disk).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "async/async.h"
#include "async/run_async_main.h"
#include "core/json/json.h"
#include "core/json/write.h"
#include "core/lines.h"
#include "core/trim.h"
#include "core/utf8.h"
#include "internal/diagnostics/diagnostics.h"
#include "internal/diagnostics/render.h"

namespace {

namespace diagnostics = tavik::internal::diagnostics;
using diagnostics::Diagnostic;
using diagnostics::Diagnostics;

std::string line_of(const Diagnostic& d) {
  const auto pos = [](const diagnostics::Pos& p) {
    return core::json::Json{{"line", p.line}, {"col", p.col}};
  };
  return core::json::write(core::json::Json{
      {"level", d.level == diagnostics::Level::Error ? "error" : "warning"},
      {"loc", {{"path", d.loc.path}, {"start", pos(d.loc.start)}, {"end", pos(d.loc.end)}}},
      {"message", d.message},
      {"error_code", d.error_code}});
}

std::string render(const Diagnostics& list, int limit, int context,
                   std::map<std::string, std::string> sources) {
  std::string out;
  async::run_async_main([&]() -> async::Async<void> {
    out = co_await list.render(limit, context, std::move(sources));
  });
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const int limit = static_cast<int8_t>(data[0]);
  const int context = static_cast<int8_t>(data[1]);
  const std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::size_t nul = rest.find('\0');
  const std::string_view text = rest.substr(0, nul);
  const std::string source(nul == std::string_view::npos ? std::string_view()
                                                         : rest.substr(nul + 1));

  const Diagnostics list = diagnostics::from_jsonl(text);
  std::size_t at = 0;
  for (const std::string_view line : core::split_lines(text)) {
    for (const Diagnostic& d : diagnostics::from_jsonl(line)) {
      if (at >= list.length() || !(list[at] == d)) std::abort();
      ++at;
    }
  }
  if (at != list.length()) std::abort();

  std::map<std::string, std::string> sources;
  for (const Diagnostic& d : list) {
    const Diagnostics again = diagnostics::from_jsonl(line_of(d));
    if (again.length() != 1 || !(again[0] == d)) std::abort();
    sources[std::string(core::trim(d.loc.path))] = source;
  }

  const std::string out = render(list, limit, context, sources);
  if (core::utf8::is_valid(source) && !core::utf8::is_valid(out)) std::abort();
  // The entries, errors first, each in list order, up to the limit.
  std::vector<const Diagnostic*> order;
  for (const Diagnostic& d : list) {
    if (d.level == diagnostics::Level::Error) order.push_back(&d);
  }
  for (const Diagnostic& d : list) {
    if (d.level == diagnostics::Level::Warning) order.push_back(&d);
  }
  const std::size_t shown = limit <= 0 ? 0 : std::min<std::size_t>(limit, order.size());
  std::size_t from = 0;
  for (std::size_t i = 0; i < shown; ++i) {
    const std::string first =
        diagnostics::format_metadata_and_path(*order[i]).header + ": " + order[i]->message;
    if (out.compare(from, first.size(), first) != 0) std::abort();
    from = out.find("\n\n", from + first.size());
    from = from == std::string::npos ? out.size() : from + 2;
  }
  const bool summary = out.ends_with(" not shown due to diagnostic limit.");
  if (shown < order.size() && (!summary || out.compare(from, 10, "There are ") != 0)) {
    std::abort();
  }
  if (shown == order.size() && from != out.size()) std::abort();
  return 0;
}
