// The TLS library, loaded at run time and bound by name.
//
// The program does not link the library: `load_openssl` opens libssl by its soname (OpenSSL 3,
// else 1.1), checks that the version is at least 1.1.1 and binds every function below through
// that handle (the libcrypto ones are found through libssl's own dependency). A missing
// library, a too-old version or a missing function prints one line on standard output and
// aborts the process; so does a client context that cannot be made. Nothing is ever released.
// Only the few types and constants used here are declared, so no library header is needed.
//
// `init_tls` is the start-up step of both executables: load, the custom BIO method, the shared
// client context (peer verification against the default trust store, partial writes on). It is
// idempotent, and `client_ctx` runs it on first use.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
struct ssl_st;
struct ssl_ctx_st;
struct ssl_method_st;
struct bio_st;
struct bio_method_st;
}

namespace async::tls::openssl {

using SSL = ssl_st;
using SSL_CTX = ssl_ctx_st;
using SSL_METHOD = ssl_method_st;
using BIO = bio_st;
using BIO_METHOD = bio_method_st;

// SSL_get_error codes.
inline constexpr int kErrorSsl = 1;
inline constexpr int kErrorWantRead = 2;
inline constexpr int kErrorWantWrite = 3;
inline constexpr int kErrorSyscall = 5;
inline constexpr int kErrorZeroReturn = 6;

inline constexpr int kVerifyNone = 0;
inline constexpr int kVerifyPeer = 1;
inline constexpr int kCtrlMode = 33;
inline constexpr long kModeEnablePartialWrite = 1;
inline constexpr int kCtrlSetTlsextHostname = 55;
inline constexpr long kTlsextNametypeHostName = 0;
inline constexpr int kBioCtrlFlush = 11;
// BIO_FLAGS_READ | BIO_FLAGS_SHOULD_RETRY and BIO_FLAGS_WRITE | BIO_FLAGS_SHOULD_RETRY.
inline constexpr int kBioRetryRead = 9;
inline constexpr int kBioRetryWrite = 10;
// BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY: what a callback clears before it decides anew.
inline constexpr int kBioRetryAll = 15;

struct Functions {
  BIO_METHOD* (*BIO_meth_new)(int, const char*);
  int (*BIO_meth_set_write)(BIO_METHOD*, int (*)(BIO*, const char*, int));
  int (*BIO_meth_set_read)(BIO_METHOD*, int (*)(BIO*, char*, int));
  int (*BIO_meth_set_ctrl)(BIO_METHOD*, long (*)(BIO*, int, long, void*));
  int (*BIO_meth_set_destroy)(BIO_METHOD*, int (*)(BIO*));
  BIO* (*BIO_new)(const BIO_METHOD*);
  void (*BIO_set_data)(BIO*, void*);
  void* (*BIO_get_data)(BIO*);
  void (*BIO_set_init)(BIO*, int);
  void (*BIO_set_flags)(BIO*, int);
  void (*BIO_clear_flags)(BIO*, int);
  void (*BIO_set_shutdown)(BIO*, int);
  SSL* (*SSL_new)(SSL_CTX*);
  void (*SSL_set_bio)(SSL*, BIO*, BIO*);
  int (*SSL_connect)(SSL*);
  void (*SSL_set_verify)(SSL*, int, void*);
  int (*SSL_set1_host)(SSL*, const char*);
  long (*SSL_ctrl)(SSL*, int, long, void*);
  int (*SSL_accept)(SSL*);
  int (*SSL_use_certificate_file)(SSL*, const char*, int);
  int (*SSL_use_PrivateKey_file)(SSL*, const char*, int);
  int (*SSL_read)(SSL*, void*, int);
  int (*SSL_write)(SSL*, const void*, int);
  int (*SSL_get_error)(const SSL*, int);
  int (*SSL_shutdown)(SSL*);
  void (*SSL_free)(SSL*);
  SSL_CTX* (*SSL_CTX_new)(const SSL_METHOD*);
  void (*SSL_CTX_free)(SSL_CTX*);
  const SSL_METHOD* (*TLS_client_method)();
  const SSL_METHOD* (*TLS_server_method)();
  long (*SSL_CTX_ctrl)(SSL_CTX*, int, long, void*);
  void (*SSL_CTX_set_verify)(SSL_CTX*, int, void*);
  int (*SSL_CTX_set_default_verify_paths)(SSL_CTX*);
  unsigned long (*ERR_get_error)();
  char* (*ERR_error_string)(unsigned long, char*);
  void (*ERR_clear_error)();
};

// Result of `load_library`: 0 loaded, 1 no library, 2 no version function, 3 too old,
// 4 a function missing.
struct LoadResult {
  int code;
  unsigned major, minor, patch;
};

// Opens the first of `paths` that loads and binds everything into `out`. Testable without
// aborting; `load_openssl` acts on its code.
LoadResult load_library(const char* const* paths, int count, Functions& out);

// Loads once per process; aborts with the line of the failure.
void load_openssl();

// The line that `load_openssl` prints for a code, empty for 0.
const char* load_failure_line(const LoadResult& result, char* buffer, int size);

// The bound functions; `load_openssl` must have run.
const Functions& fn();

// The whole start-up step; later calls do nothing.
void init_tls();
// The custom BIO method (after `init_tls`).
BIO_METHOD* bio_method();
// The shared client context, after `init_tls` (run here when it has not been).
SSL_CTX* client_ctx();

// The text of the earliest error in the library's queue for this thread, made printable.
std::string err_get_error();

}  // namespace async::tls::openssl
