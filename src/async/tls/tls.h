// `Tls`: a TLS client connection over any reader/writer pair, itself a `Reader` and `Writer`.
//
// The library never touches a socket: its records pass through two `Endpoint` rings that pump
// coroutines of the connection fill from the reader and drain into the writer. Peer
// verification against the default trust store (which honours SSL_CERT_FILE) is on unless the
// caller turns it off; with a host name the certificate must match it and the name is sent as
// SNI. The library's per-thread error queue is cleared before every call, so a stale entry of
// an earlier connection never fails a healthy one, and an `OpenSSLError` always carries the
// text of the failure at hand.
//
// Errors: `OpenSSLError`(library text) for handshake, certificate, host-name and protocol
// failures; `ConnectionClosed` when the peer's data ended while the library needed more (a read
// after the peer's close_notify returns 0 instead); the stream's own errors (`OSError` ...) as
// the pumps met them; `Cancelled`. A failed handshake closes the connection.
//
// `close` stops the pumps and frees the library's object; it sends no close_notify, does not
// close the reader and writer, and may be called once (a second close aborts). A task waiting
// inside a read or write meanwhile raises `Cancelled`. A connection dropped without `close`
// closes itself, so its pumps never outlive it (they would keep the loop alive for ever).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "async/io/reader.h"
#include "async/io/writer.h"
#include "async/tls/endpoint.h"
#include "async/tls/openssl.h"

namespace async::tls {

class Tls;
using TlsPtr = std::shared_ptr<Tls>;

class Tls : public io::Reader, public io::Writer {
 public:
  // `conn` serves as both reader and writer.
  template <class Stream>
  static Async<TlsPtr> client(std::shared_ptr<Stream> conn, bool verify,
                              std::optional<std::string> host, bool sni) {
    return client_from_pair(conn, conn, verify, std::move(host), sni);
  }
  static Async<TlsPtr> client_from_pair(std::shared_ptr<io::Reader> reader,
                                        std::shared_ptr<io::Writer> writer, bool verify,
                                        std::optional<std::string> host, bool sni);

  // The connection without a handshake; raises `OpenSSLError` when the library cannot make it.
  static TlsPtr from_pair(openssl::SSL_CTX* ctx, std::shared_ptr<io::Reader> reader,
                          std::shared_ptr<io::Writer> writer, std::optional<std::string> host);

  Tls(openssl::SSL* ssl, std::optional<std::string> host, EndpointPtr read, EndpointPtr write)
      : ssl_(ssl), host_(std::move(host)), read_(std::move(read)), write_(std::move(write)) {}
  Tls(const Tls&) = delete;
  Tls& operator=(const Tls&) = delete;
  ~Tls() override;

  void close();

  const std::optional<std::string>& host() const { return host_; }

  io::ReaderBuffer& _get_internal_buffer() override { return buffer_; }
  Async<std::size_t> _direct_read(std::span<char> into) override;
  Async<std::size_t> write_once(std::string_view bytes) override;

 private:
  Async<void> handshake();
  // What a failed library call does next: raise, or wait for a pump and return.
  Async<void> handle_error(int code);

  openssl::SSL* ssl_;
  std::optional<std::string> host_;
  EndpointPtr read_;
  EndpointPtr write_;
  io::ReaderBuffer buffer_;
  bool closed_ = false;
};

}  // namespace async::tls
