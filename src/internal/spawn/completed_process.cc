/*
 * Turns a finished run into its JSON form and, when its status is not 0, into an error that keeps
 * its own copy of the run and builds its text and JSON from that copy. The JSON object keeps
 * insertion order, so the order of the assignments is the order of the printed keys.
 */
#include "internal/spawn/completed_process.h"

#include <string_view>

namespace tavik::internal::spawn {

namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\v\f") == std::string_view::npos;
}

}  // namespace

nlohmann::ordered_json CompletedProcess::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["exec"] = exec;
  out["args"] = args;
  out["status"] = status;
  out["stdout"] = stdout;
  out["stderr"] = stderr;
  out["elapsed"] = elapsed;
  if (timeout) out["timeout"] = *timeout;
  if (stdout_dropped > 0) out["stdout_dropped"] = stdout_dropped;
  if (stderr_dropped > 0) out["stderr_dropped"] = stderr_dropped;
  return out;
}

void CompletedProcess::check() const {
  if (status != 0) throw Failed(*this);
}

std::string Failed::to_string() const {
  std::string text = "Process " + core::quoted(process_.exec);
  for (const std::string& arg : process_.args) text += " " + core::quoted(arg);
  text += " failed with status " + std::to_string(process_.status) + ".\n";
  // Blankness only decides whether a section appears; the output itself is copied untrimmed, so
  // "out\n" is followed by a second newline.
  if (!is_blank(process_.stdout)) text += "Standard Output:\n" + process_.stdout + "\n";
  if (!is_blank(process_.stderr)) text += "Standard Error:\n" + process_.stderr + "\n";
  return text;
}

nlohmann::ordered_json Failed::to_json() const {
  return nlohmann::ordered_json::array({"Failed", process_.to_json()});
}

}  // namespace tavik::internal::spawn
