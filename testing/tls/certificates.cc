/*
 * Drives the openssl command line tool to make short-lived certificates and to run a local TLS
 * server. The certificate constructor runs three commands in turn, each waited for, because the
 * last one signs the server's request with the CA files that the first one wrote. The server's
 * constructor instead leaves its child running, polls the chosen port until a connection succeeds,
 * and keeps the pid for the destructor.
 */
#include "testing/tls/certificates.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace tavik_testing {
namespace {

// Runs the program with its arguments, output discarded; aborts when it fails.
void run_or_abort(const std::vector<std::string>& args) {
  // The pointers borrow the strings in `args`, which must stay unchanged until the spawn; the
  // closing null marks the end of the list.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // When the spawn fails, `pid` was never set; testing `rc` first keeps waitpid from using it. A
  // child killed by a signal counts as failed too.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "test certificates: %s failed\n", args[1].c_str());
    std::abort();
  }
}

// inet_pton returns 1 only for a well-formed address, so "::1" fails as IPv4 but passes as IPv6,
// and "localhost" fails both.
bool is_ip(const std::string& name) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, name.c_str(), &a4) == 1 || inet_pton(AF_INET6, name.c_str(), &a6) == 1;
}

int free_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still 0 here, so bind lets the system choose one, and getsockname writes that
  // choice back into `sin`.
  socklen_t len = sizeof sin;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len) != 0) {
    std::abort();
  }
  ::close(fd);
  return ntohs(sin.sin_port);
}

bool accepts_connections(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<std::uint16_t>(port));
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

TestCertificates::TestCertificates(std::vector<std::string> names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavik-certs-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  dir_ = pattern;
  std::string san = "subjectAltName=";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) san += ",";
    san += (is_ip(names[i]) ? "IP:" : "DNS:") + names[i];
  }
  {
    // The enclosing block closes the stream, so the text is on disk before openssl reads it.
    std::ofstream ext(dir_ + "/server.ext");
    ext << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n"
        << "keyUsage=digitalSignature\n";
  }
  const std::string ec = "ec_paramgen_curve:prime256v1";
  // -x509 makes a self-signed certificate instead of a request, and -nodes leaves the key
  // unencrypted so that no passphrase is asked for.
  run_or_abort({"openssl", "req",
                "-x509",   "-newkey",
                "ec",      "-pkeyopt",
                ec,        "-nodes",
                "-keyout", dir_ + "/ca.key",
                "-out",    ca_file(),
                "-days",   "2",
                "-subj",   "/CN=Tavik Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE",
                "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  // The first name becomes the subject, so `names` must not be empty.
  run_or_abort({"openssl", "req", "-newkey", "ec", "-pkeyopt", ec, "-nodes", "-keyout", key_file(),
                "-out", dir_ + "/server.csr", "-subj", "/CN=" + names.front()});
  run_or_abort({"openssl", "x509", "-req", "-in", dir_ + "/server.csr", "-CA", ca_file(), "-CAkey",
                dir_ + "/ca.key", "-CAcreateserial", "-out", cert_file(), "-days", "2", "-extfile",
                dir_ + "/server.ext"});
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

TlsServerProcess::TlsServerProcess(const std::string& cert_file, const std::string& key_file,
                                   Mode mode) {
  port_ = free_loopback_port();
  std::vector<std::string> args = {"openssl", "s_server",
                                   "-quiet",  mode == Mode::Reverse ? "-rev" : "-www",
                                   "-accept", "127.0.0.1:" + std::to_string(port_),
                                   "-cert",   cert_file,
                                   "-key",    key_file};
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input and output are cut off from the test's own, while stderr stays shared, so the server's
  // error messages still show.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) std::abort();
  pid_ = pid;
  // Waits for the listener; the server is local, so this takes a few milliseconds.
  for (int i = 0; i < 1000 && !accepts_connections(port_); ++i) {
    // At most 1000 pauses of 10 ms, which bounds the wait at roughly ten seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TlsServerProcess::~TlsServerProcess() {
  // A pid of -1 would make kill signal every process it may reach. The waitpid after it reaps the
  // child, so no zombie stays behind.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace tavik_testing
