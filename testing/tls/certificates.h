// Test certificates made at run time: a throw-away CA and a server certificate it signed, for
// tests that speak TLS to a local server. Nothing is committed; the keys live in a temporary
// directory that is removed with the object. Trust the CA by pointing SSL_CERT_FILE at
// `ca_file` before the first TLS client context is made.
#pragma once

#include <string>
#include <vector>

namespace tavik_testing {

class TestCertificates {
 public:
  // A CA and a server certificate valid for `names` (DNS names, or IP addresses written as
  // such). Aborts the test program when the `openssl` tool fails.
  explicit TestCertificates(std::vector<std::string> names = {"localhost", "127.0.0.1", "::1"});
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& dir() const { return dir_; }
  std::string ca_file() const { return dir_ + "/ca.pem"; }
  std::string cert_file() const { return dir_ + "/server.pem"; }
  std::string key_file() const { return dir_ + "/server.key"; }

 private:
  std::string dir_;
};

// A local `openssl s_server` child process with the given certificate and key, listening on
// 127.0.0.1 at `port()`. Killed and reaped with the object.
class TlsServerProcess {
 public:
  enum class Mode {
    Reverse,  // each line comes back reversed
    Www,      // answers a GET with a small HTTP/1.0 status page and closes
  };
  TlsServerProcess(const std::string& cert_file, const std::string& key_file,
                   Mode mode = Mode::Reverse);
  ~TlsServerProcess();
  TlsServerProcess(const TlsServerProcess&) = delete;
  TlsServerProcess& operator=(const TlsServerProcess&) = delete;

  int port() const { return port_; }

 private:
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace tavik_testing
