// The checks that keep the daemon's API to its own user's browser and programs.
//
// The daemon listens on loopback only, but a web page the user visits can still make the
// browser send requests to a loopback port. So every request must name a loopback host in its
// Host header (a page on another site that rebinds its name to 127.0.0.1 still sends that
// name), and a request of the API that carries an Origin must come from the daemon's own page.
// The API's POST routes take JSON only, which a cross-site form cannot send without an Origin.
// Each refusal raises `HttpError`: 403 "Forbidden" or 415 "UnsupportedMediaType".
#pragma once

#include <string_view>

#include "async/http/message.h"

namespace tavik::cmd::daemon {

// "localhost" (any case), "127.0.0.1" or "[::1]", each alone or with ":" and a port number.
bool is_loopback_host(std::string_view host);

// Whether a Content-Type value is "application/json", with or without parameters.
bool is_json_media_type(std::string_view value);

// Raises 403 unless the request's Host header names loopback.
void check_host(const async::http::Request& request);

// Raises 403 when the request carries an Origin other than "http://" + its Host (compared
// without case).
void check_origin(const async::http::Request& request);

// Raises 415 unless the request's Content-Type is JSON.
void check_json_body(const async::http::Request& request);

}  // namespace tavik::cmd::daemon
