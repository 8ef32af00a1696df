/*
 * Builds the plain-text report of a diagnostics list. `Diagnostics::render` copies the list into
 * an error queue and a warning queue, takes entries up to the limit, renders them one after
 * another and words the summary from what stays in the queues. An entry is a header line followed,
 * where its lines can be found, by an excerpt that `Excerpt` collects row by row. Split texts are
 * shared through a cache filled first from the given sources, so these win over the disk and a
 * file once read serves later entries.
 */
#include "internal/diagnostics/render.h"

#include <algorithm>
#include <exception>

#include "async/try_await.h"
#include "core/error.h"
#include "core/lines.h"
#include "core/trim.h"
#include "core/utf16.h"
#include "internal/fsx/fsx.h"
#include "internal/path/path.h"

namespace tavik::internal::diagnostics {

namespace {

constexpr std::string_view kRule = " \u2502";        // " │"
constexpr std::string_view kBrokenRule = " \u2506";  // " ┆"

// n copies of c; nothing for n below 1.
std::string repeat(char c, std::int64_t n) {
  return n > 0 ? std::string(static_cast<std::size_t>(n), c) : std::string();
}

// A number wider than `width` is kept whole, as a negative pad adds nothing.
std::string right_aligned(std::int64_t n, std::int64_t width) {
  std::string digits = std::to_string(n);
  const std::int64_t pad = width - static_cast<std::int64_t>(digits.size());
  return repeat(' ', pad) + digits;
}

// The rows of one excerpt of the range from line `start` to line `anchor` (the end line, or
// the start line again for a one-line range). It opens with the context before `start` and the
// numbered start line; the gutter is as wide as the number of the last context row.
class Excerpt {
 public:
  // Keeps a reference to `lines`, which must outlive the excerpt. `last_` stops one short of the
  // final entry: with 5 lines, anchor 4 and context 2 it is 4, so no row follows the anchor.
  // `start` must be an existing line, which callers check first.
  Excerpt(const LineList& lines, std::int64_t start, std::int64_t anchor, std::int64_t context)
      : lines_(lines),
        last_(
            std::min<std::int64_t>(static_cast<std::int64_t>(lines.size()) - 1, anchor + context)),
        width_(static_cast<std::int64_t>(std::to_string(last_).size())) {
    context_rows(std::max<std::int64_t>(start - context, 1), start - 1);
    numbered_row(start);
  }

  // The context rows after line k, up to the last one.
  void context_after(std::int64_t k) { context_rows(k + 1, last_); }
  // Line k (from 1) behind a blank gutter, or behind its number.
  void context_rows(std::int64_t from, std::int64_t to) {
    for (std::int64_t k = from; k <= to; ++k) row(repeat(' ', width_), k);
  }
  void numbered_row(std::int64_t k) { row(right_aligned(k, width_), k); }
  void mark_row(std::string marks) {
    rows_.push_back(" " + repeat(' ', width_) + std::string(kRule) + " " + marks);
  }
  void gap_row() { rows_.push_back(" " + repeat(' ', width_) + std::string(kBrokenRule)); }

  // Length in UTF-16 units, the measure that columns are compared with: an emoji outside the basic
  // plane counts as 2.
  std::int64_t length_of(std::int64_t k) const {
    return static_cast<std::int64_t>(core::utf16::length(line(k)));
  }
  std::string text() const {
    std::string out;
    for (std::size_t i = 0; i < rows_.size(); ++i) {
      if (i > 0) out += '\n';
      out += rows_[i];
    }
    return out;
  }

 private:
  const std::string& line(std::int64_t k) const { return lines_[static_cast<std::size_t>(k - 1)]; }
  void row(const std::string& gutter, std::int64_t k) {
    const std::string& text = line(k);
    // An empty line ends right after the rule, without a trailing blank.
    if (text.empty()) {
      rows_.push_back(" " + gutter + std::string(kRule));
    } else {
      rows_.push_back(" " + gutter + std::string(kRule) + " " + text);
    }
  }

  const LineList& lines_;
  // Must stay before `width_`, which the constructor computes from it.
  std::int64_t last_;
  std::int64_t width_;
  std::vector<std::string> rows_;
};

// Guards the unchecked indexing in `Excerpt::line`; line numbers come from the input and may be
// zero, negative or past the end.
bool holds_line(const LineList& lines, std::int64_t k) {
  return k >= 1 && k <= static_cast<std::int64_t>(lines.size());
}

// Spaces up to column `col`, at most to the end of a line of `length` units.
std::int64_t lead_of(std::int64_t col, std::int64_t length) {
  // For a line of 10 units, column 3 gives 2 spaces, column 0 gives none and column 50 gives 10.
  return std::clamp<std::int64_t>(col - 1, 0, length);
}

// `wanted` carets after `lead` spaces, ending at most one column past the line's end.
std::int64_t carets_of(std::int64_t wanted, std::int64_t lead, std::int64_t length) {
  // With 10 units and a lead of 8, 20 wanted carets become 3, under columns 9 to 11. As `lead_of`
  // never exceeds the length, the upper bound is at least 1 and the clamp is valid.
  return std::clamp<std::int64_t>(wanted, 0, length + 1 - lead);
}

std::string marks(std::int64_t lead, std::int64_t carets) {
  return repeat(' ', lead) + repeat('^', carets);
}

// Rethrowing is the way to look inside an exception pointer. `core::Error` comes first so that its
// own text is used.
std::string error_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const core::Error& e) {
    return e.to_string();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace

// Copies each line, because the cached lists outlive the text they were split from.
LineList split_lines(std::string_view text) {
  const std::vector<std::string_view> views = core::split_lines(text);
  return LineList(views.begin(), views.end());
}

// Keeps the list order within each level.
Partition partition_diagnostics(const Diagnostics& diagnostics) {
  Partition out;
  for (const Diagnostic& d : diagnostics) {
    (d.level == Level::Error ? out.errors : out.warnings).push_back(d);
  }
  return out;
}

// Removes what it takes, so the queues afterwards hold just the entries left out. From 2 errors
// and 3 warnings a limit of 3 takes both errors and one warning, and 2 warnings remain for the
// summary.
std::vector<Diagnostic> take_limited_diagnostics(std::deque<Diagnostic>& errors,
                                                 std::deque<Diagnostic>& warnings,
                                                 std::int64_t limit) {
  std::vector<Diagnostic> taken;
  // The size is made signed for the comparison; against an unsigned size a limit of -1 would count
  // as huge instead of taking nothing.
  while (static_cast<std::int64_t>(taken.size()) < limit) {
    std::deque<Diagnostic>& from = !errors.empty() ? errors : warnings;
    if (from.empty()) break;
    taken.push_back(std::move(from.front()));
    from.pop_front();
  }
  return taken;
}

// Code 7 at a.trw from 2:3 to 2:5 gives "error[0007]: a.trw:2:3-5"; an end at 4:1 gives "-4:1"
// instead, and an empty range no end at all. The header shows the path as reported, while the
// trimmed one is returned for finding the text. A blank path leaves the location out.
MetadataAndPath format_metadata_and_path(const Diagnostic& d) {
  std::string code = std::to_string(d.error_code);
  if (code.size() < 4) code.insert(0, 4 - code.size(), '0');
  std::string header = (d.level == Level::Error ? "error[" : "warning[") + code + "]";
  std::string path(core::trim(d.loc.path));
  if (!path.empty()) {
    const Pos& s = d.loc.start;
    const Pos& e = d.loc.end;
    header += ": " + d.loc.path + ":" + std::to_string(s.line) + ":" + std::to_string(s.col);
    if (s.line != e.line) {
      header += "-" + std::to_string(e.line) + ":" + std::to_string(e.col);
    } else if (s.col != e.col) {
      header += "-" + std::to_string(e.col);
    }
  }
  return {std::move(header), std::move(path)};
}

std::string render_range_lines(const Diagnostic& d, const LineList& lines, std::int64_t context) {
  if (d.loc.start.line == d.loc.end.line) return render_single_line_range(d, lines, context);
  return render_multi_line_range(d, lines, context);
}

std::string render_single_line_range(const Diagnostic& d, const LineList& lines,
                                     std::int64_t context) {
  // The 32-bit fields are widened here, so that differences such as `ec - sc` cannot overflow.
  const std::int64_t sl = d.loc.start.line;
  const std::int64_t sc = d.loc.start.col;
  const std::int64_t ec = d.loc.end.col;
  if (!holds_line(lines, sl)) return {};
  Excerpt excerpt(lines, sl, sl, context);
  const std::int64_t length = excerpt.length_of(sl);
  const std::int64_t lead = lead_of(sc, length);
  // Columns 3 to 5 give two carets after two spaces. An empty or reversed range would give none,
  // so one caret is forced to keep the spot visible.
  excerpt.mark_row(marks(lead, std::max<std::int64_t>(carets_of(ec - sc, lead, length), 1)));
  excerpt.context_after(sl);
  return excerpt.text();
}

std::string render_multi_line_range(const Diagnostic& d, const LineList& lines,
                                    std::int64_t context) {
  const std::int64_t sl = d.loc.start.line;
  const std::int64_t sc = d.loc.start.col;
  const std::int64_t el = d.loc.end.line;
  const std::int64_t ec = d.loc.end.col;
  if (!holds_line(lines, sl) || !holds_line(lines, el)) return {};
  // The end line is the anchor, so the context after it decides the last row and the width of the
  // gutter.
  Excerpt excerpt(lines, sl, el, context);
  const std::int64_t start_length = excerpt.length_of(sl);
  const std::int64_t lead = lead_of(sc, start_length);
  // Marks from the start column through the line's last character: 10 units from column 8 give 3
  // carets.
  excerpt.mark_row(marks(lead, carets_of(start_length - sc + 1, lead, start_length)));
  if (sl + 1 < el) excerpt.gap_row();
  excerpt.numbered_row(el);
  // The end column is exclusive, so end column 5 gives 4 carets, and column 1 gives none.
  excerpt.mark_row(marks(0, carets_of(ec - 1, 0, excerpt.length_of(el))));
  excerpt.context_after(el);
  return excerpt.text();
}

// Takes the diagnostic and the cache by reference across a suspension, so both must live until it
// finishes; `render` holds them in its own frame while it waits.
async::Async<std::string> render_diagnostic_entry(const Diagnostic& d, LineCache& cache,
                                                  std::int64_t context,
                                                  std::optional<std::string> base_dir) {
  auto [header, trimmed] = format_metadata_and_path(d);
  std::string first_line = header + ": " + d.message;
  if (trimmed.empty()) co_return first_line;
  std::shared_ptr<const LineList> lines;
  // Looked up by the trimmed path before any joining with the base directory, so a given source
  // must be keyed by that form to be found.
  if (auto cached = cache.find(trimmed); cached != cache.end()) {
    lines = cached->second;
  } else {
    const std::string file =
        (!base_dir || path::is_absolute(trimmed)) ? trimmed : path::join(*base_dir, trimmed);
    const async::Outcome<std::string> text = co_await async::try_await(fsx::read_file(file));
    if (!text) {
      // A cancellation must go on to the caller; other failures become text in the entry. A failed
      // read is not cached, so the next diagnostic of that path tries again.
      text.rethrow_if_cancelled();
      co_return first_line + "\n  (error reading file: " + error_text(text.error()) + ")";
    }
    lines = std::make_shared<const LineList>(split_lines(*text));
    // Kept under both names, so that a later diagnostic finds it whether it gives the relative
    // path or the joined one.
    cache[file] = lines;
    if (file != trimmed) cache[trimmed] = lines;
  }
  std::string rows = render_range_lines(d, *lines, context);
  // The range lies outside the text, for instance when the file has become shorter; the header
  // line stands alone.
  if (rows.empty()) co_return first_line;
  co_return first_line + "\n" + rows;
}

std::optional<std::string> format_truncation_summary(const std::vector<std::string>& phrases) {
  if (phrases.empty()) return std::nullopt;
  std::string out = "There are ";
  for (std::size_t i = 0; i < phrases.size(); ++i) {
    out += phrases[i];
    // Three phrases join as "a, b and c", two as "a and b", and a single one gets no joint.
    if (i + 2 < phrases.size()) {
      out += ", ";
    } else if (i + 2 == phrases.size()) {
      out += " and ";
    }
  }
  return out + " not shown due to diagnostic limit.";
}

async::Async<std::string> Diagnostics::render(int limit, int context,
                                              std::map<std::string, std::string> sources,
                                              std::optional<std::string> base_dir) const {
  LineCache cache;
  for (const auto& [path, text] : sources) {
    cache[path] = std::make_shared<const LineList>(split_lines(text));
  }
  // The queues copy the list, so a change made to it while a file is read changes nothing.
  auto [errors, warnings] = partition_diagnostics(*this);
  const std::vector<Diagnostic> shown = take_limited_diagnostics(errors, warnings, limit);
  std::vector<std::string> pieces;
  // One at a time, which keeps the order and lets an entry use a file that an earlier one has
  // read.
  for (const Diagnostic& d : shown) {
    pieces.push_back(co_await render_diagnostic_entry(d, cache, context, base_dir));
  }
  std::vector<std::string> phrases;
  // Counts what `take_limited_diagnostics` left behind. With a limit of 0 the summary is the whole
  // report; an empty list gives an empty string.
  if (!errors.empty()) phrases.push_back(std::to_string(errors.size()) + " more error(s)");
  if (!warnings.empty()) phrases.push_back(std::to_string(warnings.size()) + " more warning(s)");
  if (auto summary = format_truncation_summary(phrases)) pieces.push_back(std::move(*summary));
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += pieces[i];
  }
  co_return out;
}

}  // namespace tavik::internal::diagnostics
