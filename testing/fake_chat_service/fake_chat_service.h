// The fake chat-completions service as a child process of a C++ test.
//
// The constructor writes the script into a fresh temporary directory, starts the service on
// loopback with a free port and its request log beside the script, and waits for the line with
// its port. The service reads its standard input from a pipe that only this object holds, so it
// ends with the object, and also with a test program that crashes. The destructor stops and
// reaps it and removes the directory. A service that cannot start aborts the test program.
//
// The service is strict unless a test asks otherwise: it refuses with 400 every request form
// that a strict chat-completions service refuses (README.md beside the service lists them), so
// a form that such a service would refuse fails the test that sends it. A script with
// "takes_cache_markers": true stands for a service that takes cache markers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik_testing {

struct FakeChatServiceOptions {
  // What precedes "/chat/completions" in the one route.
  std::string base_path = "/v1";
  // Serve TLS with this certificate chain and key (PEM files).
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  // Refuse what a strict service refuses; a test of the client's handling of replies whatever
  // it sends may turn it off.
  bool strict = true;
};

class FakeChatService {
 public:
  // `script` is the script object ({"replies": [...]}).
  explicit FakeChatService(const nlohmann::ordered_json& script,
                           FakeChatServiceOptions options = {});
  ~FakeChatService();
  FakeChatService(const FakeChatService&) = delete;
  FakeChatService& operator=(const FakeChatService&) = delete;

  int port() const { return port_; }
  // The base URL that a model should name, "http://127.0.0.1:<port>/v1" or "https://...".
  const std::string& base_url() const { return base_url_; }

  // The request log so far, one object per request in arrival order.
  std::vector<nlohmann::ordered_json> requests() const;
  // How many requests took a reply of the script (attempts that reached the service).
  int attempts() const;
  // Why the strict service refused requests, one message per refused request, in arrival
  // order; empty when it refused none.
  std::vector<std::string> refusals() const;

 private:
  std::string dir_;
  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace tavik_testing
