// `RequestMethod`: the nine request methods, numbered Get 0 to Patch 8.
//
// `method_word` is what a request line begins with ("GET" ... "PATCH"); `output` is the text
// form that request log lines and error bodies print ("Get" ... "Patch").
#pragma once

#include <optional>
#include <string_view>

namespace async::http {

enum class RequestMethod { Get, Head, Post, Put, Delete, Connect, Options, Trace, Patch };

// The upper-case word of the request line, without the space.
std::string_view method_word(RequestMethod method);

// The constructor's name.
std::string_view output(RequestMethod method);

// The method whose word is exactly `word` (upper case only); none for anything else.
std::optional<RequestMethod> method_from_word(std::string_view word);

}  // namespace async::http
