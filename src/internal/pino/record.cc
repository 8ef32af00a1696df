/*
 * Builds a record by setting keys in a fixed order: the standard ones, then the bound fields, then
 * the call's. A later value wins but the key keeps its first position, so a call field "msg"
 * changes the text and stays third.
 */
#include "internal/pino/record.h"

#include <unistd.h>

#include "async/process.h"
#include "core/error.h"
#include "internal/os/os.h"

namespace tavik::internal::pino {

void set_fields(nlohmann::ordered_json& into, const Fields& fields) {
  // Null, the default for a call without fields, ends here and adds nothing.
  if (!fields.is_object()) return;
  for (const auto& [key, value] : fields.items()) into[key] = value;
}

nlohmann::ordered_json build_record(Level level, std::string_view msg, const RecordHead& head,
                                    const Fields& bound, const Fields& call) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["level"] = std::string(level_name(level));
  record["pid"] = head.pid;
  record["msg"] = std::string(msg);
  if (head.hostname) record["hostname"] = *head.hostname;
  record["time"] = head.time_ms;
  set_fields(record, bound);
  set_fields(record, call);
  return record;
}

std::string record_text(const nlohmann::ordered_json& record) {
  // Indent -1 keeps the record on one line, and invalid UTF-8 is written as the replacement
  // character instead of raising.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

RecordHead current_head() {
  RecordHead head;
  head.pid = ::getpid();
  try {
    head.hostname = os::gethostname();
  } catch (const core::Error&) {
    // A record without "hostname" is still worth writing.
  }
  head.time_ms = async::now();
  return head;
}

}  // namespace tavik::internal::pino
