#pragma once

// A minimal HTTP and WebSocket client (RFC 6455) over TCP, enough to talk to
// WebKit's remote inspector: the upgrade request, masked client text frames,
// text messages of any length, possibly fragmented, answers to pings, and
// the closing handshake. Every read is bounded by a Deadline.

#include "base/result.h"
#include "base/unique_fd.h"
#include "support/deadline.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessarine::test {

// A TCP port on 127.0.0.1 that nobody held a moment ago, for a child to
// listen on. It lies below the kernel's ephemeral range: the outgoing
// connections of tests running alongside draw their local ports from that
// range all the time, and one that takes the port first keeps the child
// from listening.
Result<int> free_local_port();

struct HttpResponse {
    int status = 0;
    std::string body; // with any chunked transfer coding removed
};

// GET `path` from 127.0.0.1:port over a fresh connection (Connection: close).
Result<HttpResponse> http_get(int port, const std::string& path, const Deadline& deadline);

class WebSocket {
public:
    // Connects to ws://127.0.0.1:port<path> and completes the upgrade.
    static Result<WebSocket> connect(int port, const std::string& path, const Deadline& deadline);

    WebSocket(WebSocket&&) = default;
    WebSocket& operator=(WebSocket&&) = default;

    Result<void> send_text(const std::string& message);

    // The next whole text (or binary) message. nullopt when the deadline
    // passes first; an error when the peer closed or the connection broke.
    // Pings are answered and pongs skipped while waiting.
    Result<std::optional<std::string>> receive(const Deadline& deadline);

    bool open() const { return m_socket.valid() && !m_closed; }

private:
    explicit WebSocket(UniqueFd socket)
        : m_socket(std::move(socket))
    {
    }

    Result<void> send_frame(std::uint8_t opcode, const std::string& payload);
    // Fills the buffer until it holds `count` bytes; false when the deadline passes.
    Result<bool> fill(std::size_t count, const Deadline& deadline);

    UniqueFd m_socket;
    std::string m_buffer; // received, not yet consumed
    std::string m_partial; // a fragmented message so far
    bool m_in_fragmented = false;
    bool m_closed = false;
};

} // namespace tessarine::test
