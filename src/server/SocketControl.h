#pragma once

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

// What the request server needs of a connected TCP socket beyond Asio's blocking
// reads: sends bounded in time, a look at the connection's state that never waits, and
// an orderly close; and how its listening socket is bound. They work on the socket's
// native handle; each has a POSIX and a Windows form.
namespace socket_control {

// The system's handle of a socket, as Asio's sockets hand it out (native_handle): a
// file descriptor on POSIX, a SOCKET on Windows.
using TNativeSocket = asio::ip::tcp::socket::native_handle_type;

// Sends all of `bytes`, or fails. Each send waits at most for what is left of
// `timeout` (SO_SNDTIMEO), so that a peer that stops reading cannot hold the sender
// for longer than `timeout` in all. A send that runs out of time fails with
// std::errc::timed_out; some of the bytes may have gone out by then. Raises no signal
// when the peer has gone.
std::error_code SendAll(TNativeSocket socket, std::string_view bytes,
                        std::chrono::milliseconds timeout);

// True when, at this moment, the peer has ended its sending side or reset the
// connection, or the connection is broken, or this side has shut down receiving;
// looks without waiting and reads nothing. Data the peer sent before its end may still
// be waiting to be read.
bool PeerHasEnded(TNativeSocket socket);

// Bytes received on the socket and not yet read; 0 when it cannot be told.
std::size_t PendingBytes(TNativeSocket socket);

// Makes a read that is already waiting on a socket that has been shut down return. On
// POSIX the shutdown does that by itself; Winsock's leaves such a read blocked, so it
// is cancelled.
void WakeBlockedRead(TNativeSocket socket);

// The orderly end of a connection before it is closed: shuts down sending (the peer
// reads what was sent, then the end of the stream), then reads and discards what the
// peer still sends until it ends its side, for at most `maxWait` and `maxBytes`.
// Closing a socket with unread data makes the system reset the connection, which can
// destroy a reply that the peer has not read yet; draining first avoids that.
void ShutdownAndDrain(TNativeSocket socket, std::chrono::milliseconds maxWait,
                      std::size_t maxBytes);

// Whether a listening socket is to be bound with SO_REUSEADDR. On POSIX it lets a
// restarted program bind while old connections linger in TIME_WAIT; on Windows the
// same option would let two servers share the port, so it is not set there.
bool ListenerReusesAddress();

// Turns on TCP keep-alive probes: the first after `idle` without traffic, then one
// every `interval`, the connection failing after a few unanswered ones. So a peer that
// vanished (a host switched off, a cable pulled) is noticed without any data being
// sent. False when the system refused.
bool KeepAlive(TNativeSocket socket, std::chrono::seconds idle, std::chrono::seconds interval);

// How many files and sockets this process may have open at once (the soft limit of
// RLIMIT_NOFILE on Linux); nothing where the system sets no such limit per process
// (Windows) or it is unlimited. The server's caps on connections stay below it.
std::optional<std::size_t> OpenDescriptorLimit();

}  // namespace socket_control
