#include "support/websocket.h"
#include "support/test_paths.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <random>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarine::test {

namespace {

// The values are those of RFC 6455. Ping, Pong and Close are control frames, which may arrive
// between the fragments of a message.
enum Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

sockaddr_in loopback(int port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    // Port and address both go into the structure in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

Result<UniqueFd> connect_tcp(int port, const Deadline& deadline)
{
    // Non-blocking, so that a connect can be given up at the deadline. The socket stays in this
    // mode, which is why the send and receive helpers handle EAGAIN.
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket)
        return Error::from_syscall("socket", errno);
    sockaddr_in address = loopback(port);
    if (::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS)
            return Error::from_syscall("connect", errno);
        // The socket becomes writable when the attempt is over, whether it succeeded or not;
        // SO_ERROR below tells which.
        pollfd wait { socket.get(), POLLOUT, 0 };
        int ready;
        do
            ready = ::poll(&wait, 1, deadline.poll_timeout());
        while (ready < 0 && errno == EINTR);
        if (ready <= 0)
            return Error::text("connect to 127.0.0.1:" + std::to_string(port) + " timed out");
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0)
            return Error::from_syscall("connect", error);
    }
    // Sends small frames at once instead of holding them back to be joined with later data.
    int one = 1;
    ::setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return socket;
}

Result<void> write_all(int fd, const std::string& data)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        // send may take only a part, so the loop goes on from `sent`. With MSG_NOSIGNAL a closed
        // peer gives an error instead of a SIGPIPE that would end the test.
        ssize_t done = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN) {
                // The socket's send buffer is full: wait for room rather than spin.
                pollfd wait { fd, POLLOUT, 0 };
                ::poll(&wait, 1, 1000);
                continue;
            }
            return Error::from_syscall("send", errno);
        }
        sent += static_cast<std::size_t>(done);
    }
    return {};
}

// Appends what the socket has, waiting up to the deadline for something.
// false on timeout; an error when the peer closed or the read failed.
Result<bool> read_some(int fd, std::string& into, const Deadline& deadline)
{
    for (;;) {
        pollfd wait { fd, POLLIN, 0 };
        int ready = ::poll(&wait, 1, deadline.poll_timeout());
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Error::from_syscall("poll", errno);
        if (ready == 0)
            return false;
        char chunk[65536];
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // A socket reported as ready may still have nothing to read, so EAGAIN goes back to
        // waiting under the same deadline.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            return Error::from_syscall("recv", errno);
        if (got == 0)
            return Error::text("connection closed by the peer");
        into.append(chunk, static_cast<std::size_t>(got));
        return true;
    }
}

std::string base64(const unsigned char* data, std::size_t size)
{
    static constexpr char k_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < size; i += 3) {
        // Three bytes make 24 bits, read out as four groups of six; missing bytes count as zero
        // and show as "=". The bytes 4D 61 give "TWE=", and a 16-byte nonce gives 24 characters
        // ending in "==".
        unsigned value = data[i] << 16;
        if (i + 1 < size)
            value |= data[i + 1] << 8;
        if (i + 2 < size)
            value |= data[i + 2];
        out += k_alphabet[(value >> 18) & 63];
        out += k_alphabet[(value >> 12) & 63];
        out += i + 1 < size ? k_alphabet[(value >> 6) & 63] : '=';
        out += i + 2 < size ? k_alphabet[value & 63] : '=';
    }
    return out;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

Result<std::string> remove_chunked_coding(const std::string& body)
{
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto line_end = body.find("\r\n", at);
        if (line_end == std::string::npos)
            return Error::text("truncated chunked body");
        // The size is hexadecimal, and strtoul stops at the first other character, so an extension
        // after ";" is ignored. In "4\r\nWiki\r\n0\r\n\r\n" the data starts at 3, and adding 4 + 2
        // leads to the next size at 9. A size of 0 ends the body, and any trailers are not read.
        std::size_t size = std::strtoul(body.c_str() + at, nullptr, 16);
        at = line_end + 2;
        if (size == 0)
            return out;
        if (at + size > body.size())
            return Error::text("truncated chunked body");
        out.append(body, at, size);
        at += size + 2;
    }
}

std::random_device& entropy()
{
    // One device for the whole process, created on first use.
    static std::random_device device;
    return device;
}

} // namespace

// Picks a port for a server to be started by the test. It lies below the range from which the
// kernel takes ports for outgoing connections, so such a connection does not grab it before the
// server binds. The port is only tested, not reserved: the probing socket closes on return.
Result<int> free_local_port()
{
    int ephemeral_low = 32768;
    // Only the first of the file's two numbers is read. If the file cannot be read, the text is
    // empty and the 32768 above stays, so ports from 10000 to 32767 are tried.
    std::istringstream(read_file("/proc/sys/net/ipv4/ip_local_port_range")) >> ephemeral_low;
    constexpr int lowest = 10000;
    if (ephemeral_low - lowest < 1000)
        return Error::text("the ephemeral port range leaves no room below it");
    std::mt19937 random(std::random_device {}());
    std::uniform_int_distribution<int> pick(lowest, ephemeral_low - 1);
    for (int attempt = 0; attempt < 200; ++attempt) {
        UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!socket)
            return Error::from_syscall("socket", errno);
        int port = pick(random);
        sockaddr_in address = loopback(port);
        if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return port;
        // A port that is taken or may not be bound just costs an attempt; other errors would come
        // back for every port.
        if (errno != EADDRINUSE && errno != EACCES)
            return Error::from_syscall("bind", errno);
    }
    return Error::text("no free port below the ephemeral range");
}

Result<HttpResponse> http_get(int port, const std::string& path, const Deadline& deadline)
{
    auto socket = connect_tcp(port, deadline);
    if (!socket)
        return socket.error();
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nConnection: close\r\nAccept: text/html\r\n\r\n";
    if (auto sent = write_all(socket->get(), request); !sent)
        return sent.error();

    // The response ends where its Content-Length says, or when the server
    // closes the connection.
    std::string data;
    std::optional<std::size_t> total;
    for (;;) {
        auto header_end = data.find("\r\n\r\n");
        // The length can be worked out only once the headers are complete, and is then kept. With
        // the blank line found at 100 and a Content-Length of 20, the response is whole at 100 + 4
        // + 20 = 124 bytes. The headers are lowercased because their names may come in any case.
        if (!total && header_end != std::string::npos) {
            std::smatch length;
            std::string headers = lower(data.substr(0, header_end));
            if (std::regex_search(headers, length, std::regex("\r\ncontent-length: *(\\d+)")))
                total = header_end + 4 + std::stoul(length[1]);
        }
        if (total && data.size() >= *total)
            break;
        auto got = read_some(socket->get(), data, deadline);
        if (!got)
            break; // closed: the whole response is in
        if (!*got)
            return Error::text("HTTP response did not end in time: " + data.substr(0, 200));
    }
    auto header_end = data.find("\r\n\r\n");
    if (data.compare(0, 5, "HTTP/") != 0 || header_end == std::string::npos)
        return Error::text("not an HTTP response: " + data.substr(0, 80));
    HttpResponse response;
    // The code follows the first space: in "HTTP/1.1 200 OK" that is at 8, and atoi reads 200 from
    // 9.
    response.status = std::atoi(data.c_str() + data.find(' ') + 1);
    std::string headers = lower(data.substr(0, header_end));
    // Without a Content-Length, everything up to the close is the body. The chunk sizes are still
    // in it then and are taken out below.
    response.body = total ? data.substr(header_end + 4, *total - header_end - 4) : data.substr(header_end + 4);
    if (headers.find("transfer-encoding: chunked") != std::string::npos) {
        auto body = remove_chunked_coding(response.body);
        if (!body)
            return body.error();
        response.body = std::move(*body);
    }
    return response;
}

Result<WebSocket> WebSocket::connect(int port, const std::string& path, const Deadline& deadline)
{
    auto socket = connect_tcp(port, deadline);
    if (!socket)
        return socket.error();
    // The protocol asks for a key made of 16 random bytes, new for each connection.
    unsigned char nonce[16];
    for (auto& byte : nonce)
        byte = static_cast<unsigned char>(entropy()());
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port)
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + base64(nonce, sizeof nonce)
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (auto sent = write_all(socket->get(), request); !sent)
        return sent.error();

    WebSocket web_socket(std::move(*socket));
    std::size_t header_end;
    // Reads straight into the connection's own buffer, because one read may bring the end of the
    // headers and the first frames together.
    while ((header_end = web_socket.m_buffer.find("\r\n\r\n")) == std::string::npos) {
        auto got = read_some(web_socket.m_socket.get(), web_socket.m_buffer, deadline);
        if (!got)
            return got.error();
        if (!*got)
            return Error::text("WebSocket upgrade was not answered in time");
    }
    // The accept key is not checked: the peer is WebKit on loopback, and a
    // wrong server shows up at once as frames that do not parse.
    std::string status_line = web_socket.m_buffer.substr(0, web_socket.m_buffer.find("\r\n"));
    if (status_line.find(" 101 ") == std::string::npos)
        return Error::text("WebSocket upgrade refused: " + status_line);
    // Drops just the headers and their blank line, so frames that came along with them remain for
    // receive().
    web_socket.m_buffer.erase(0, header_end + 4);
    return web_socket;
}

Result<void> WebSocket::send_frame(std::uint8_t opcode, const std::string& payload)
{
    if (!open())
        return Error::text("WebSocket is closed");
    std::string frame;
    frame += static_cast<char>(0x80 | opcode); // FIN: never fragmented on the way out
    std::size_t size = payload.size();
    // Sizes below 126 fit into the second byte; 126 and 127 there announce a size of 2 or 8 bytes,
    // high byte first. A payload of 5 gives 85, and one of 300 gives FE 01 2C. The 0x80 bit says
    // that the payload is masked.
    if (size < 126) {
        frame += static_cast<char>(0x80 | size);
    } else if (size <= 0xFFFF) {
        frame += static_cast<char>(0x80 | 126);
        frame += static_cast<char>(size >> 8);
        frame += static_cast<char>(size & 0xFF);
    } else {
        frame += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>((static_cast<std::uint64_t>(size) >> shift) & 0xFF);
    }
    // Client frames are masked with a fresh key each (RFC 6455, 5.3).
    unsigned char mask[4];
    for (auto& byte : mask)
        byte = static_cast<unsigned char>(entropy()());
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // XOR with the four key bytes in turn; the receiver applies the same step to undo it.
    for (std::size_t i = 0; i < size; ++i)
        frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return write_all(m_socket.get(), frame);
}

Result<void> WebSocket::send_text(const std::string& message)
{
    return send_frame(Text, message);
}

// `count` is the total the buffer should hold, not the number of bytes to add. On a timeout the
// bytes that did arrive stay in place, while an error from the read marks the connection as
// closed.
Result<bool> WebSocket::fill(std::size_t count, const Deadline& deadline)
{
    while (m_buffer.size() < count) {
        auto got = read_some(m_socket.get(), m_buffer, deadline);
        if (!got) {
            m_closed = true;
            return got.error();
        }
        if (!*got)
            return false;
    }
    return true;
}

Result<std::optional<std::string>> WebSocket::receive(const Deadline& deadline)
{
    // One pass handles one frame. Control frames go round again, so a call can answer several
    // pings before it returns a message, all within the one deadline. An empty optional means that
    // no message was complete in time.
    for (;;) {
        if (!open())
            return Error::text("WebSocket is closed");
        // A frame is consumed only once it is whole, so a timeout in the
        // middle of one leaves the buffer ready for the next call.
        auto header = fill(2, deadline);
        if (!header)
            return header.error();
        if (!*header)
            return std::optional<std::string>();
        auto byte0 = static_cast<std::uint8_t>(m_buffer[0]);
        auto byte1 = static_cast<std::uint8_t>(m_buffer[1]);
        bool final_fragment = byte0 & 0x80;
        std::uint8_t opcode = byte0 & 0x0F;
        bool masked = byte1 & 0x80;
        // Seven bits of size. 126 and 127 are not sizes themselves but say that 2 or 8 size bytes
        // follow.
        std::uint64_t size = byte1 & 0x7F;
        std::size_t offset = 2;
        if (size >= 126) {
            std::size_t extra = size == 126 ? 2 : 8;
            auto got = fill(offset + extra, deadline);
            if (!got)
                return got.error();
            if (!*got)
                return std::optional<std::string>();
            size = 0;
            // High byte first: 01 2C becomes 1, then 1 * 256 + 44 = 300.
            for (std::size_t i = 0; i < extra; ++i)
                size = (size << 8) | static_cast<std::uint8_t>(m_buffer[offset + i]);
            offset += extra;
        }
        std::size_t mask_at = offset;
        // The key lies between the size and the payload, so the offset has to step over it before
        // the wait for the whole frame.
        if (masked)
            offset += 4;
        auto got = fill(offset + size, deadline);
        if (!got)
            return got.error();
        if (!*got)
            return std::optional<std::string>();
        std::string payload = m_buffer.substr(offset, size);
        if (masked)
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ m_buffer[mask_at + i % 4]);
        // Must come after the unmasking, which still reads the key from the buffer. Whatever
        // belongs to the next frame moves to the front.
        m_buffer.erase(0, offset + size);

        switch (opcode) {
        case Ping:
            // A pong carries the ping's payload back. m_partial is not touched, so a ping between
            // two fragments does not disturb the message.
            if (auto sent = send_frame(Pong, payload); !sent)
                return sent.error();
            continue;
        case Pong:
            continue;
        // The first two bytes of a close payload are its status code, which is echoed without the
        // reason text. A failed send is ignored because the connection ends either way.
        case Close:
            (void)send_frame(Close, payload.substr(0, 2));
            m_closed = true;
            return Error::text("WebSocket closed by the peer");
        case Text:
        case Binary:
            // A first frame replaces whatever m_partial still holds. Text and binary messages are
            // returned alike, so the caller cannot tell them apart.
            m_partial = std::move(payload);
            m_in_fragmented = !final_fragment;
            break;
        case Continuation:
            if (!m_in_fragmented)
                return Error::text("WebSocket continuation frame without a message");
            // "Hel" without the final bit followed by a final "lo" gives "Hello". The parts are
            // kept in members, so a timeout between two fragments does not lose the earlier ones.
            m_partial += payload;
            m_in_fragmented = !final_fragment;
            break;
        default:
            return Error::text("WebSocket frame with unknown opcode " + std::to_string(opcode));
        }
        // Reached only after a data frame. While fragments are outstanding, the loop reads the
        // next frame instead of returning.
        if (!m_in_fragmented)
            return std::optional<std::string>(std::move(m_partial));
    }
}

} // namespace tessarine::test
