#include "shell/activation_notify.h"

#include "base/unique_fd.h"
#include "shell/activation_message.h"
#include "shell/activation_socket.h"
#include "shell/activation_token.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessarine {

namespace {

// Collects small writes and sends them in chunks of at most its capacity.
// MSG_NOSIGNAL: a running instance that drops the connection early must give
// this launch an EPIPE to report, not a SIGPIPE that kills it.
class SocketWriter {
public:
    explicit SocketWriter(int socket)
        : m_socket(socket)
    {
    }

    Result<void> write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            if (m_used == m_buffer.size()) {
                if (auto flushed = flush(); !flushed)
                    return flushed;
            }
            std::size_t take = std::min(bytes.size(), m_buffer.size() - m_used);
            std::copy_n(bytes.data(), take, m_buffer.data() + m_used);
            m_used += take;
            bytes.remove_prefix(take);
        }
        return {};
    }

    Result<void> flush()
    {
        std::size_t sent = 0;
        while (sent < m_used) {
            ssize_t n = ::send(m_socket, m_buffer.data() + sent, m_used - sent, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return Error::from_syscall("send", errno);
            }
            sent += static_cast<std::size_t>(n);
        }
        m_used = 0;
        return {};
    }

private:
    int m_socket;
    std::array<char, 8192> m_buffer {};
    std::size_t m_used = 0;
};

} // namespace

std::string current_working_directory()
{
    std::string buffer(4096, '\0');
    while (true) {
        if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
            buffer.resize(std::char_traits<char>::length(buffer.data()));
            return buffer;
        }
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> current_arguments()
{
    UniqueFd file(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
    if (!file)
        return {};
    std::string content;
    std::array<char, 4096> chunk {};
    while (true) {
        ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        content.append(chunk.data(), static_cast<std::size_t>(n));
    }

    // Every argument ends with a zero byte, the last one included.
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\0', start);
        if (end == std::string::npos)
            end = content.size();
        arguments.emplace_back(content, start, end - start);
        start = end + 1;
    }
    return arguments;
}

Result<void> send_activation_message(const std::string& path, std::string_view message)
{
    auto address = activation_socket_address(path);
    if (!address)
        return address.error();
    // Refuse before connecting, so a file planted by another user is never
    // mistaken for a running instance (nor later for a stale one).
    if (auto status = stat_own_socket(path); !status)
        return status.error();

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return Error::from_syscall("socket", errno);
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0) {
        if (errno != EINTR)
            return Error::from_syscall("connect", errno);
    }
    // The file was checked before connecting; the listener itself is checked
    // too, so the directory and arguments go to nobody but this user.
    if (!peer_is_this_user(socket.get()))
        return Error { path + " is served by another user", EPERM };

    SocketWriter writer(socket.get());
    if (auto written = writer.write(message); !written)
        return written;
    return writer.flush();
}

Result<void> notify_running_instance(const std::string& path)
{
    // The desktop's activation token goes along, so the running window may take the focus.
    std::vector<std::string> arguments = append_activation_token(current_arguments(), activation_token_from_environment(std::getenv));
    return send_activation_message(path, encode_activation_message(current_working_directory(), arguments));
}

} // namespace tessarine
