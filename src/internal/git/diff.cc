/*
 * Has git compare two texts as files in a temporary directory and, on request, rewrites the
 * resulting diff with a gutter of old and new line numbers. The rewriting is one pass over the
 * lines: a hunk header opens a Hunk, whose counters number the body lines and, by reaching the
 * ends the header gave, tell where the body stops. The finished Hunk is kept for a remark that
 * follows its last line.
 */
#include <cstdint>
#include <optional>
#include <utility>

#include "async/io/bytes.h"
#include "core/lines.h"
#include "core/strconv.h"
#include "core/trim.h"
#include "core/utf16.h"
#include "internal/fsx/fsx.h"
#include "internal/fsx/temporary_directory.h"
#include "internal/git/git.h"
#include "internal/path/path.h"
#include "internal/spawn/run.h"
#include "regexp/regexp.h"

namespace tavik::internal::git {

namespace {

// The temporary directory of the two texts a diff compares.
constexpr std::string_view kDiffTemplate = "tavik-git-diff-XXXXXXX";

constexpr std::string_view kRule = " \u2502";  // " │"

// Both counts are required, and text after the closing @@ is allowed: "@@ -8,3 +8,4 @@ fn main"
// matches, "@@ -1 +1 @@" does not.
const char kHunkHeader[] =
    "^(?:@@(?:[\\u{0009}-\\u{000d} ])+-(?<os>(?:[0-9])+),(?<oc>(?:[0-9])+)"
    "(?:[\\u{0009}-\\u{000d} ])+\\+(?<ms>(?:[0-9])+),(?<mc>(?:[0-9])+)"
    "(?:[\\u{0009}-\\u{000d} ])+@@)";

std::size_t width_of(std::int64_t n) {
  return std::to_string(n).size();
}

// One hunk while its body lines are numbered; all counts are 64-bit, so no header can make
// them wrap.
struct Hunk {
  std::int64_t old_end;  // os + oc
  std::int64_t new_end;  // ms + mc
  std::int64_t next_old;
  std::int64_t next_new;
  std::size_t width;
  char last_kind = ' ';

  // Either side may be finished first: for "-0,0 +1,2" the old side is done from the start while
  // the new side still has two lines to come.
  bool expects_lines() const { return next_old < old_end || next_new < new_end; }
  std::string pad(std::int64_t n) const {
    std::string digits = std::to_string(n);
    // Without the test the unsigned subtraction would wrap when a side runs past its end into more
    // digits than width.
    return std::string(width > digits.size() ? width - digits.size() : 0, ' ') + digits;
  }
  std::string blank() const { return std::string(width, ' '); }
  std::string remark(std::string_view rest) const {
    return std::string(1, last_kind) + " " + blank() + " " + blank() + " \\" + std::string(rest);
  }
};

// The header's group as a 32-bit number.
std::int64_t number_of(const regexp::MatchResult& m, const std::string& group) {
  const int i = m.group_names->at(group);
  const std::u16string_view digits =
      m.input.substr(static_cast<std::size_t>(m.captures[2 * i]),
                     static_cast<std::size_t>(m.captures[2 * i + 1] - m.captures[2 * i]));
  const std::int64_t n = core::parse_int64(core::utf16::to_utf8(digits));
  // 2147483647 passes and 2147483648 throws, so the sum of a start and a count is at most
  // 4294967294 and fits in 64 bits.
  if (n > INT32_MAX) throw core::StrConvError("value out of range");
  return n;
}

std::optional<Hunk> hunk_of(const regexp::Regexp& header, std::string_view line) {
  const std::u16string units = core::utf16::from_utf8(line);
  const regexp::MatchResult m = header.execute(units);
  if (!m.matched()) return std::nullopt;
  const std::int64_t os = number_of(m, "os");
  const std::int64_t oc = number_of(m, "oc");
  const std::int64_t ms = number_of(m, "ms");
  const std::int64_t mc = number_of(m, "mc");
  return Hunk{os + oc, ms + mc, os, ms, std::max(width_of(os + oc), width_of(ms + mc))};
}

}  // namespace

Async<std::string> generate_git_diff(std::string old_text, std::string new_text,
                                     bool line_numbers) {
  const std::string diff = co_await fsx::with_temporary_directory(
      kDiffTemplate,
      [old_text = std::move(old_text),
       new_text = std::move(new_text)](std::string dir) -> Async<std::string> {
        // git runs inside dir with these bare names, so the diff's headers do not show the
        // temporary path.
        co_await fsx::write_bytes_to_file(path::join(dir, "original"), async::io::Bytes(old_text));
        co_await fsx::write_bytes_to_file(path::join(dir, "modified"), async::io::Bytes(new_text));
        // git says 1 when the files differ; neither the status nor the errors matter here.
        const spawn::CompletedProcess run = co_await spawn::spawn(
            "git",
            {"diff", "--no-ext-diff", "--no-index", "--no-prefix", "--unified=3", "original",
             "modified"},
            dir, std::nullopt, std::nullopt, std::nullopt, spawn::kModelKeyVariables);
        co_return std::string(core::trim(run.stdout));
      });
  co_return line_numbers ? add_line_number_to_diff(diff) : diff;
}

std::string add_line_number_to_diff(std::string_view diff) {
  static const regexp::Regexp header = regexp::compile(kHunkHeader);
  std::optional<Hunk> current;
  std::optional<Hunk> previous;
  std::string out;
  bool first_line = true;
  for (const std::string_view line : core::split_lines(diff)) {
    if (!first_line) out += '\n';
    first_line = false;

    // The counters are asked before the text is looked at: a removed line "-- x" appears as "---
    // x" and is still numbered as a body line.
    if (current && current->expects_lines()) {
      Hunk& h = *current;
      const std::string_view rest = line.empty() ? line : line.substr(1);
      const char c = line.empty() ? '\0' : line.front();
      if (c == ' ') {
        out += "  " + h.pad(h.next_old++) + " " + h.pad(h.next_new++) + std::string(kRule);
        out += rest;
        h.last_kind = ' ';
      } else if (c == '+') {
        out += "+ " + h.blank() + " " + h.pad(h.next_new++) + std::string(kRule);
        out += rest;
        h.last_kind = '+';
      } else if (c == '-') {
        out += "- " + h.pad(h.next_old++) + " " + h.blank() + std::string(kRule);
        out += rest;
        h.last_kind = '-';
      } else if (c == '\\') {
        out += h.remark(rest);
      } else {
        out += line;
      }
      continue;
    }
    if (current) {
      previous = current;
      current.reset();
    }
    // The last body line has already used up the counts, so its remark ends up here and takes its
    // kind from previous.
    if (previous && line.starts_with('\\')) {
      out += previous->remark(line.substr(1));
      continue;
    }
    if (std::optional<Hunk> opened = hunk_of(header, line)) current = opened;
    out += line;
  }
  return out;
}

}  // namespace tavik::internal::git
