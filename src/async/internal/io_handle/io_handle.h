// Reads, writes, connects and accepts on an `IOHandle` (a descriptor attached to the event
// loop), chosen by its file kind.
//
// Sockets, pipes and character devices are used directly on the loop thread in non-blocking
// mode: the call is tried first and a readiness wait starts only after it failed with EAGAIN
// or EINPROGRESS (the registration is edge-triggered), after which the call is made once more.
// A call that succeeds at once yields to the other ready coroutines before it returns, so a
// stream that always has data cannot hold the loop thread; in a cancelled coroutine that yield
// raises `Cancelled` after the transfer happened. Every other kind (regular files above all),
// and character devices that the kernel cannot watch (/dev/null and the like), goes through a
// worker job at the descriptor's current position, waited for shielded.
//
// Failures raise `OSError` with the caller's context ("@pipe.PipeRead::read()" ...); a failed
// registration raises it with "poll_register". At most one reader and one writer per handle at
// a time (a second one aborts). The memory a read or write refers to must stay alive until the
// call returns.
//
// A socket type builds on these four calls: `connect` and `accept` for the set-up, `read` and
// `write` for its `Reader::_direct_read` and `Writer::write_once`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "async/internal/coroutine/async.h"
#include "async/internal/event_loop/io_handle.h"

namespace async::internal::io_handle {

using event_loop::IOHandle;
using event_loop::IOHandlePtr;

// At most `into.size()` bytes into `into`; 0 at the end of the stream.
Async<std::size_t> read(IOHandle& handle, std::span<char> into, std::string context);

// Writes a prefix of `bytes` once and returns its size, possibly less than asked.
Async<std::size_t> write(IOHandle& handle, std::string_view bytes, std::string context);

// The same of the pieces taken one after another, in one writev(2) where the handle waits on
// the loop (at most `kMaxPieces` of them a call); other kinds write the first piece that is not
// empty, as `write` does.
inline constexpr std::size_t kMaxPieces = 16;
Async<std::size_t> write_vectored(IOHandle& handle, std::span<const std::string_view> pieces,
                                  std::string context);

// Connects a non-blocking socket to `address`, the bytes of a socket address (their number is
// its length). A refused connection raises `OSError` (ECONNREFUSED) after the wait.
Async<void> connect(IOHandle& handle, std::string_view address, std::string context);

// Accepts one connection on a listening socket and stores the peer's address in `address`,
// which tells by its family field which size to expect (an IPv4 address, else an IPv6 one).
// The new descriptor is close-on-exec and non-blocking from the start, attached as a socket.
Async<IOHandlePtr> accept(IOHandle& handle, std::span<char> address, std::string context);

}  // namespace async::internal::io_handle
