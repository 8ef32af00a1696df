/*
 * Runs the TLS library from coroutines by repeating its calls: `from_pair` joins a library object
 * to two rings, and the handshake, read and write loops each make one call until it succeeds. A
 * call that cannot go on passes through `handle_error`, which raises or parks the task on the ring
 * the library is waiting for, after which the loop makes the same call again. The loops share
 * `ssl_`, which `close` frees, so `closed_` is checked after a wait and before the library is
 * entered again.
 */
#include "async/tls/tls.h"

#include <climits>
#include <cstdio>

#include "async/internal/coroutine/cancelled.h"
#include "async/internal/coroutine/coroutine.h"
#include "async/tls/errors.h"

namespace async::tls {

using openssl::fn;

namespace {

openssl::BIO* create_bio(const EndpointPtr& endpoint) {
  openssl::BIO* bio = fn().BIO_new(openssl::bio_method());
  if (!bio) return nullptr;
  fn().BIO_set_data(bio, new EndpointPtr(endpoint));
  fn().BIO_set_init(bio, 1);
  return bio;
}

int clamp(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

TlsPtr Tls::from_pair(openssl::SSL_CTX* ctx, std::shared_ptr<io::Reader> reader,
                      std::shared_ptr<io::Writer> writer, std::optional<std::string> host) {
  EndpointPtr read = Endpoint::new_read(std::move(reader));
  EndpointPtr write = Endpoint::new_write(std::move(writer));
  fn().ERR_clear_error();
  openssl::BIO* rbio = create_bio(read);
  // Each step runs only if the one before it succeeded: a null `ssl` covers a failure of any of
  // the three, and `rbio` and `wbio` tell how far it got.
  openssl::BIO* wbio = rbio ? create_bio(write) : nullptr;
  openssl::SSL* ssl = wbio ? fn().SSL_new(ctx) : nullptr;
  if (!ssl) {
    // Nothing may use a connection the library could not make; its BIOs go with it.
    std::string text = openssl::err_get_error();
    read->close();
    write->close();
    if (rbio) {
      delete static_cast<EndpointPtr*>(fn().BIO_get_data(rbio));
      fn().BIO_set_data(rbio, nullptr);
    }
    if (wbio) {
      delete static_cast<EndpointPtr*>(fn().BIO_get_data(wbio));
      fn().BIO_set_data(wbio, nullptr);
    }
    throw OpenSSLError(text);
  }
  // The library object owns both BIOs from here on, and freeing it releases them.
  fn().SSL_set_bio(ssl, rbio, wbio);
  return std::make_shared<Tls>(ssl, std::move(host), std::move(read), std::move(write));
}

Async<TlsPtr> Tls::client_from_pair(std::shared_ptr<io::Reader> reader,
                                    std::shared_ptr<io::Writer> writer, bool verify,
                                    std::optional<std::string> host, bool sni) {
  TlsPtr tls = from_pair(openssl::client_ctx(), std::move(reader), std::move(writer), host);
  try {
    // Overrides the mode for this connection only; the context is shared and keeps verifying for
    // the others.
    if (!verify) fn().SSL_set_verify(tls->ssl_, openssl::kVerifyNone, nullptr);
    if (host) {
      fn().ERR_clear_error();
      if (fn().SSL_set1_host(tls->ssl_, host->c_str()) < 1) {
        throw OpenSSLError(openssl::err_get_error());
      }
      if (sni) {
        fn().ERR_clear_error();
        if (fn().SSL_ctrl(tls->ssl_, openssl::kCtrlSetTlsextHostname,
                          openssl::kTlsextNametypeHostName, host->data()) < 1) {
          throw OpenSSLError(openssl::err_get_error());
        }
      }
    }
    co_await tls->handshake();
  } catch (...) {
    tls->close();
    throw;
  }
  co_return tls;
}

Async<void> Tls::handshake() {
  while (true) {
    fn().ERR_clear_error();
    int r = fn().SSL_connect(ssl_);
    if (r >= 1) co_return;
    // SSL_get_error looks at this thread's error queue as well as `r`, so it must run before any
    // suspension lets another connection use the library.
    co_await handle_error(fn().SSL_get_error(ssl_, r));
  }
}

Async<void> Tls::handle_error(int code) {
  switch (code) {
    case openssl::kErrorSsl:
    case openssl::kErrorSyscall:
      throw OpenSSLError(openssl::err_get_error());
    case openssl::kErrorWantRead:
      if (read_->state() == Endpoint::State::Closed) throw ConnectionClosed();
      co_await Endpoint::wait(read_);
      break;
    case openssl::kErrorWantWrite:
      if (write_->state() == Endpoint::State::Closed) throw ConnectionClosed();
      co_await Endpoint::wait(write_);
      break;
    case openssl::kErrorZeroReturn:
      throw ConnectionClosed();
    default:
      internal::coroutine::fatal("unexpected error code " + std::to_string(code) + " from OpenSSL");
  }
  // Closed while this task waited: the library object is gone.
  if (closed_) throw Cancelled();
}

Async<std::size_t> Tls::_direct_read(std::span<char> into) {
  if (into.empty()) co_return 0;
  while (true) {
    fn().ERR_clear_error();
    int r = fn().SSL_read(ssl_, into.data(), clamp(into.size()));
    if (r >= 1) co_return static_cast<std::size_t>(r);
    int code = fn().SSL_get_error(ssl_, r);
    // Taken out before `handle_error`, which raises for this code: an orderly end is a result for
    // a reader, but a failure for a handshake or a write.
    if (code == openssl::kErrorZeroReturn) co_return 0;
    co_await handle_error(code);
  }
}

Async<std::size_t> Tls::write_once(std::string_view bytes) {
  if (bytes.empty()) co_return 0;
  while (true) {
    fn().ERR_clear_error();
    // After a wait the same pointer and length go in again, as the library by default demands of a
    // repeated SSL_write. The result may be less than the whole of `bytes`.
    int r = fn().SSL_write(ssl_, bytes.data(), clamp(bytes.size()));
    if (r >= 1) co_return static_cast<std::size_t>(r);
    co_await handle_error(fn().SSL_get_error(ssl_, r));
  }
}

Tls::~Tls() {
  if (!closed_) close();
}

// The endpoints close before the library object goes, and `closed_` is what makes a task still
// parked in `handle_error` raise instead of going on with a null `ssl_`.
void Tls::close() {
  read_->close();
  write_->close();
  closed_ = true;
  fn().SSL_free(ssl_);
  ssl_ = nullptr;
}

}  // namespace async::tls
