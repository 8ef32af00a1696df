// The checks that keep the daemon's API to its own user's browser and programs, as refusals
// in the daemon's answer style (internal/exposure.h has the rules and why).
//
// Every request must name a loopback host and may come from another site's page only as a
// top-level navigation; a request of the API that carries an Origin must come from the
// daemon's own page; the API's POST routes take JSON only. Each refusal raises `HttpError`:
// 403 "Forbidden" or 415 "UnsupportedMediaType".
#pragma once

#include "async/http/message.h"

namespace tavik::cmd::daemon {

// Raises 403 unless the request's Host header names loopback.
void check_host(const async::http::Request& request);

// Raises 403 when the request's fetch metadata says that another site's page made it, unless
// it is a top-level navigation.
void check_fetch_site(const async::http::Request& request);

// Raises 403 when the request carries an Origin other than the daemon's own on `port`.
void check_origin(const async::http::Request& request, int port);

// Raises 415 unless the request's Content-Type is JSON.
void check_json_body(const async::http::Request& request);

}  // namespace tavik::cmd::daemon
