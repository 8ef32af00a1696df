/*
 * Maps a request method to its two texts by index, and a request line's word back to the method by
 * a linear search.
 */
#include "async/http/request_method.h"

#include <array>

namespace async::http {
namespace {

// Both tables must keep the enumerators' order, since the value is the index: Put is 3, "PUT" and
// "Put".
constexpr std::array<std::string_view, 9> kWords = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                    "CONNECT", "OPTIONS", "TRACE", "PATCH"};
constexpr std::array<std::string_view, 9> kNames = {"Get",     "Head",    "Post",  "Put",  "Delete",
                                                    "Connect", "Options", "Trace", "Patch"};

}  // namespace

std::string_view method_word(RequestMethod method) {
  return kWords[static_cast<std::size_t>(method)];
}

std::string_view output(RequestMethod method) {
  return kNames[static_cast<std::size_t>(method)];
}

std::optional<RequestMethod> method_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<RequestMethod>(i);
  }
  return std::nullopt;
}

}  // namespace async::http
