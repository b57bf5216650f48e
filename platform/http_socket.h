// The socket primitives the HTTP server needs, one file per operating system
// (http_server-posix.cc, http_server-win32.cc). Sockets travel as intptr_t so that this header
// needs no system header.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "platform/http_server.h"

namespace kelvane::http::detail {

// Waits at most `timeout` for bytes on `sock` and reads what has arrived (at most `capacity`).
Exchange::Read recv_some(intptr_t sock, char* buffer, size_t capacity,
                         std::chrono::milliseconds timeout, size_t& got);
bool send_all(intptr_t sock, std::string_view bytes);
// Reads and drops what the client still sends, for at most two seconds or 1 MiB.
void drain_incoming(intptr_t sock);
// Ends our sending side, reads and drops what the client still sends for a short while (so that
// closing does not reset the connection before the client has read the answer), then closes.
void finish_and_close(intptr_t sock);

// Reads the request head from an accepted connection, answers a head that does not parse, and
// otherwise runs the handler; closes the connection in every case. Never throws.
void serve_connection(intptr_t sock, const Handler& handler, const ServerOptions& options);

}  // namespace kelvane::http::detail
