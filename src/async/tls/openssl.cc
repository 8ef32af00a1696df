/*
 * Loads OpenSSL at run time, fills a table of its functions and sets up what connections share: a
 * client context and a BIO type whose callbacks read and write an `Endpoint` ring. `init_tls` does
 * the work once, in the order library, BIO method, context, and a failure at any of these steps
 * prints a line and aborts. The once-only flags are plain globals without locking. The callbacks
 * reach OpenSSL through the same table, so it must be filled before a BIO is used.
 */
#include "async/tls/openssl.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "async/internal/bytes_util/bytes_util.h"
#include "async/tls/endpoint.h"

namespace async::tls::openssl {
namespace {

// OpenSSL 3 first, then 1.1, by soname; never another library's similarly named file.
constexpr const char* kLibraryPaths[] = {"libssl.so.3", "libssl.so.1.1"};

Functions g_functions;
bool g_loaded = false;
bool g_initialised = false;
BIO_METHOD* g_bio_method = nullptr;
SSL_CTX* g_client_ctx = nullptr;

[[noreturn]] void fail_line(const char* line) {
  std::printf("%s\n", line);
  // abort does not flush stdio buffers, so without this the message could be lost.
  std::fflush(stdout);
  std::abort();
}

// Leaves the slot untouched when the symbol is missing.
template <class F>
bool bind(void* handle, const char* name, F& slot) {
  void* sym = dlsym(handle, name);
  if (!sym) return false;
  slot = reinterpret_cast<F>(sym);
  return true;
}

// OpenSSL flushes the BIO during a handshake and needs a positive answer to go on. Written bytes
// are already in the ring, so there is nothing left to do.
long dummy_bio_ctrl(BIO*, int cmd, long, void*) {
  return cmd == kBioCtrlFlush ? 1 : 0;
}

// The BIO owns a heap-allocated `EndpointPtr`, not the endpoint itself; deleting it drops one
// reference, and the pump or another holder may keep the endpoint alive.
int destroy_custom_bio(BIO* bio) {
  delete static_cast<EndpointPtr*>(fn().BIO_get_data(bio));
  fn().BIO_set_data(bio, nullptr);
  return 1;
}

// Retry flags persist between calls, so they are cleared first. A -1 with the retry flag makes
// OpenSSL report that it wants to read; without it, as after the stream's end, the same -1 counts
// as a failure.
int bio_read(BIO* bio, char* out, int length) {
  auto* endpoint = static_cast<EndpointPtr*>(fn().BIO_get_data(bio));
  fn().BIO_clear_flags(bio, kBioRetryAll);
  int r = (*endpoint)->try_read(out, length);
  if (r < 0 && (*endpoint)->may_retry()) fn().BIO_set_flags(bio, kBioRetryRead);
  return r;
}

// A short count is a normal answer: offered 4000 bytes, an empty ring at position 0 takes 1500,
// and a further call before the pump drains it gets -1 with the retry flag.
int bio_write(BIO* bio, const char* in, int length) {
  auto* endpoint = static_cast<EndpointPtr*>(fn().BIO_get_data(bio));
  fn().BIO_clear_flags(bio, kBioRetryAll);
  int r = (*endpoint)->try_write(in, length);
  if (r < 0 && (*endpoint)->may_retry()) fn().BIO_set_flags(bio, kBioRetryWrite);
  return r;
}

}  // namespace

// The first path that opens is final: if its version or symbols are unsuitable, later paths are
// not tried. The handle stays open on success because the table points into the library.
LoadResult load_library(const char* const* paths, int count, Functions& f) {
  LoadResult result{0, 0, 0, 0};
  void* handle = nullptr;
  for (int i = 0; i < count && !handle; ++i) handle = dlopen(paths[i], RTLD_LAZY);
  if (!handle) {
    result.code = 1;
    return result;
  }
  unsigned long (*version_num)() = nullptr;
  if (!bind(handle, "OpenSSL_version_num", version_num)) {
    result.code = 2;
    return result;
  }
  unsigned long v = version_num();
  // The version number packs major, minor and patch from the top bits down: 0x1010100f gives 1, 1
  // and 1.
  result.major = static_cast<unsigned>(v >> 28);
  result.minor = static_cast<unsigned>((v >> 20) & 0xff);
  result.patch = static_cast<unsigned>((v >> 12) & 0xff);
  // Accepts 1.1.1 and later: 1.1.0 is refused by the last test, while 3.0.0 passes all of them.
  if (result.major < 1 || (result.major == 1 && result.minor < 1) ||
      (result.major == 1 && result.minor == 1 && result.patch == 0)) {
    result.code = 3;
    return result;
  }
  // The chain stops at the first missing symbol, so with code 4 the table may be only partly
  // filled.
  bool ok =
      bind(handle, "BIO_meth_new", f.BIO_meth_new) &&
      bind(handle, "BIO_meth_set_write", f.BIO_meth_set_write) &&
      bind(handle, "BIO_meth_set_read", f.BIO_meth_set_read) &&
      bind(handle, "BIO_meth_set_ctrl", f.BIO_meth_set_ctrl) &&
      bind(handle, "BIO_meth_set_destroy", f.BIO_meth_set_destroy) &&
      bind(handle, "BIO_new", f.BIO_new) && bind(handle, "BIO_set_data", f.BIO_set_data) &&
      bind(handle, "BIO_get_data", f.BIO_get_data) &&
      bind(handle, "BIO_set_init", f.BIO_set_init) &&
      bind(handle, "BIO_set_flags", f.BIO_set_flags) &&
      bind(handle, "BIO_clear_flags", f.BIO_clear_flags) &&
      bind(handle, "BIO_set_shutdown", f.BIO_set_shutdown) && bind(handle, "SSL_new", f.SSL_new) &&
      bind(handle, "SSL_set_bio", f.SSL_set_bio) && bind(handle, "SSL_connect", f.SSL_connect) &&
      bind(handle, "SSL_set_verify", f.SSL_set_verify) &&
      bind(handle, "SSL_set1_host", f.SSL_set1_host) && bind(handle, "SSL_ctrl", f.SSL_ctrl) &&
      bind(handle, "SSL_accept", f.SSL_accept) &&
      bind(handle, "SSL_use_certificate_file", f.SSL_use_certificate_file) &&
      bind(handle, "SSL_use_PrivateKey_file", f.SSL_use_PrivateKey_file) &&
      bind(handle, "SSL_read", f.SSL_read) && bind(handle, "SSL_write", f.SSL_write) &&
      bind(handle, "SSL_get_error", f.SSL_get_error) &&
      bind(handle, "SSL_shutdown", f.SSL_shutdown) && bind(handle, "SSL_free", f.SSL_free) &&
      bind(handle, "SSL_CTX_new", f.SSL_CTX_new) && bind(handle, "SSL_CTX_free", f.SSL_CTX_free) &&
      bind(handle, "TLS_client_method", f.TLS_client_method) &&
      bind(handle, "TLS_server_method", f.TLS_server_method) &&
      bind(handle, "SSL_CTX_ctrl", f.SSL_CTX_ctrl) &&
      bind(handle, "SSL_CTX_set_verify", f.SSL_CTX_set_verify) &&
      bind(handle, "SSL_CTX_set_default_verify_paths", f.SSL_CTX_set_default_verify_paths) &&
      bind(handle, "ERR_get_error", f.ERR_get_error) &&
      bind(handle, "ERR_error_string", f.ERR_error_string) &&
      bind(handle, "ERR_clear_error", f.ERR_clear_error);
  result.code = ok ? 0 : 4;
  return result;
}

// Only code 3 writes to the buffer, and the returned pointer then refers to it, so the buffer must
// outlive the use of the line. An unknown code gives null.
const char* load_failure_line(const LoadResult& r, char* buffer, int size) {
  switch (r.code) {
    case 0:
      return "";
    case 1:
      return "failed to load OpenSSL";
    case 2:
      return "failed to get OpenSSL version";
    case 3:
      std::snprintf(buffer, static_cast<std::size_t>(size), "unsupported OpenSSL version %u.%u.%u",
                    r.major, r.minor, r.patch);
      return buffer;
    case 4:
      return "failed to load some OpenSSL function";
    default:
      return nullptr;
  }
}

void load_openssl() {
  if (g_loaded) return;
  // Setting the flag before loading does not hide a failure from later calls, because every
  // failure below ends the process.
  g_loaded = true;
  LoadResult r = load_library(kLibraryPaths, 2, g_functions);
  if (r.code == 0) return;
  char buffer[64];
  const char* line = load_failure_line(r, buffer, sizeof buffer);
  if (!line) std::abort();
  fail_line(line);
}

const Functions& fn() {
  return g_functions;
}

void init_tls() {
  if (g_initialised) return;
  g_initialised = true;
  load_openssl();
  const Functions& f = g_functions;
  g_bio_method = f.BIO_meth_new(0, "tarrowlang/async");
  if (!g_bio_method) fail_line("failed to initialize SSL client context");
  f.BIO_meth_set_read(g_bio_method, bio_read);
  f.BIO_meth_set_write(g_bio_method, bio_write);
  f.BIO_meth_set_ctrl(g_bio_method, dummy_bio_ctrl);
  f.BIO_meth_set_destroy(g_bio_method, destroy_custom_bio);
  SSL_CTX* ctx = f.SSL_CTX_new(f.TLS_client_method());
  if (ctx) {
    f.SSL_CTX_set_verify(ctx, kVerifyPeer, nullptr);
    // If the default trust locations cannot be set, the context is dropped and start-up fails
    // below, since peer verification would have no roots to check against.
    if (f.SSL_CTX_set_default_verify_paths(ctx) != 1) {
      f.SSL_CTX_free(ctx);
      ctx = nullptr;
    } else {
      // Lets SSL_write return after sending part of its data, so callers must go on from the count
      // it reports.
      f.SSL_CTX_ctrl(ctx, kCtrlMode, kModeEnablePartialWrite, nullptr);
    }
  }
  if (!ctx) fail_line("failed to initialize SSL client context");
  g_client_ctx = ctx;
}

// Null until `init_tls` has run; unlike `client_ctx`, this does not trigger it.
BIO_METHOD* bio_method() {
  return g_bio_method;
}

SSL_CTX* client_ctx() {
  init_tls();
  return g_client_ctx;
}

// Removes the earliest error from OpenSSL's queue, so a second call reports the next one.
// ERR_error_string requires room for 256 bytes, and an empty queue still yields a formatted text
// for code 0.
std::string err_get_error() {
  char buffer[256] = {};
  fn().ERR_error_string(fn().ERR_get_error(), buffer);
  return internal::bytes_util::ascii_to_string(std::string_view(buffer, std::strlen(buffer)));
}

}  // namespace async::tls::openssl
