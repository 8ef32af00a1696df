// The front door that both executables share, one library so that a mend made once protects
// both: this file (the checks, the refusals and the request step), error_answer.h (the answers
// given by raising and their error body), static_files.h (the page and the files), listen.h (the
// listeners and the accept loop), shown.h (request values in printed lines) and main.h (`main`).
//
// `Door`: what both executables do with every request around their own routes: the checks
// that keep them to their own user's browser and programs (internal/exposure.h has the rules
// and why), the refusals they raise, and the request step that prints the request, hands it to
// the routes and answers what they raise.
//
// An executable makes one `Door` from its `Settings`, which hold everything in which the two
// doors differ; the rest is the same for both. Every answer given by raising is the
// executable's own `HttpError` (`Settings::raise_as`), answered with its code and reason, the
// one header "Content-Type: application/json" and its body as it is (also when the body is HTML
// or plain text), after which the connection goes on with its next request. Any other error
// ends the connection unanswered.
//
// Refusals (each raised before anything of the answer is written, with a JSON error body):
//   403 "Forbidden"            "Missing Host header" (where the door requires Host)
//                              "Host not allowed: " + the Host value
//                              "Cross-site request not allowed"
//                              "Origin not allowed: " + the Origin value
//   415 "UnsupportedMediaType" `Settings::not_json_message`
//   413 "PayloadTooLarge"      `Settings::too_large_message`, for a body over
//                              `exposure::kMaxRequestBodyBytes` (raised by its read)
//   404 "NotFound"             `Settings::unknown_endpoint_body`
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "async/async.h"
#include "async/http/message.h"
#include "async/http/server_connection.h"
#include "internal/front_door/error_answer.h"
#include "internal/front_door/shown.h"

namespace tavik::internal::front_door {

// Whether a request without a Host header is refused, or passes as a program's (a browser
// always sends one).
enum class MissingHost { Refused, Allowed };

// How a request's target shows in a printed line: cut after `kShownBytes` (`shown`), or whole;
// escaped either way.
enum class ShownTargets { Cut, Whole };

// When the two start lines are printed: before the listeners are opened, with the port as
// configured (0 stays 0), or once they listen, with the port bound.
enum class StartLines { BeforeListening, AfterListening };

struct Settings {
  RaiseAs raise_as = nullptr;
  Print print;
  // The unknown endpoint's body for a request.
  std::string (*unknown_endpoint_body)(const async::http::Request& request) = nullptr;
  MissingHost missing_host = MissingHost::Refused;
  // The message of the refusal of a body that is not JSON, given its Content-Type (null when
  // there is none).
  std::string (*not_json_message)(const std::string* content_type) = nullptr;
  std::string too_large_message;
  ShownTargets shown_targets = ShownTargets::Cut;
  StartLines start_lines = StartLines::AfterListening;
};

class Door {
 public:
  explicit Door(Settings settings) : settings_(std::move(settings)) {}

  const Settings& settings() const { return settings_; }

  // A printed line.
  void print(const std::string& line) const { settings_.print(line); }
  // A value from a request as a printed line shows it.
  std::string show(std::string_view value) const;

  // Raises the executable's own `HttpError` with these parts.
  [[noreturn]] void raise(std::int32_t code, std::string reason, std::string body) const;
  // The same with the error body of `message`.
  [[noreturn]] void refuse(std::int32_t code, std::string reason, std::string message) const;
  // 404 "NotFound" with the unknown endpoint's body for the request.
  [[noreturn]] void unknown_endpoint(const async::http::Request& request) const;

  // Raises 403 when the Host header is missing (as the settings say) or names no loopback host.
  void check_host(const async::http::Request& request) const;
  // Raises 403 when the request's fetch metadata says that another site's page made it, unless
  // it is a top-level navigation.
  void check_fetch_site(const async::http::Request& request) const;
  // Raises 403 when the request carries an Origin other than the service's own on `port`.
  void check_origin(const async::http::Request& request, int port) const;
  // Raises 415 unless the request's Content-Type is JSON.
  void check_json_body(const async::http::Request& request) const;

  // The request step: prints "[INFO] Received request: <Method> <target>", runs `routes` and
  // answers what they raise (see above). An answer raised after the routes began their own
  // cannot be given any more: it is raised on, and ends the connection.
  async::Async<void> serve(async::http::ServerConnection& conn, async::http::Request& request,
                           async::http::RequestHandler routes) const;

 private:
  Settings settings_;
};

}  // namespace tavik::internal::front_door
