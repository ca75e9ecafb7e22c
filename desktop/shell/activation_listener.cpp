#include "shell/activation_listener.h"

#include "platform/web_shell.h"
#include "shell/activation_message.h"
#include "shell/activation_socket.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

namespace tessarine {

ActivationListener::ActivationListener(UniqueFd listening)
    : m_listening(std::move(listening))
{
}

void ActivationListener::stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    // shutdown() rather than close(): it wakes a thread blocked in accept() or
    // read() on the socket, and makes connect() to it fail with ECONNREFUSED,
    // while the descriptor number stays ours until the loop lets go.
    ::shutdown(m_listening.get(), SHUT_RDWR);
    if (m_reading >= 0)
        ::shutdown(m_reading, SHUT_RDWR);
}

bool ActivationListener::stopped() const
{
    std::lock_guard lock(m_mutex);
    return m_stopped;
}

std::optional<UniqueFd> ActivationListener::accept_next()
{
    while (!stopped()) {
        UniqueFd connection(::accept4(m_listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (connection) {
            if (peer_is_this_user(connection.get()))
                return connection;
            continue; // another user's process: dropped unread
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
            break;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            // Out of resources: the pending connection stays queued and accept
            // would fail again at once, so wait a little instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            break;
        default:
            // Shut down (EINVAL) or otherwise unusable: nothing more will come.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<std::string> ActivationListener::read_message(const UniqueFd& connection)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped)
            return std::nullopt;
        m_reading = connection.get();
    }
    struct ReadingDone {
        ActivationListener& listener;
        ~ReadingDone()
        {
            std::lock_guard lock(listener.m_mutex);
            listener.m_reading = -1;
        }
    } done { *this };

    std::string message;
    std::array<char, 16384> chunk {};
    while (true) {
        ssize_t n = ::read(connection.get(), chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        if (message.size() + static_cast<std::size_t>(n) > activation_message_limit)
            return std::nullopt;
        message.append(chunk.data(), static_cast<std::size_t>(n));
    }
    // A shutdown by stop() also ends the read with end of file; that is no
    // complete message.
    if (stopped())
        return std::nullopt;
    return message;
}

void accept_activations(const App& app, ActivationListener& listener, const SecondLaunchCallback& on_second_launch)
{
    while (std::optional<UniqueFd> connection = listener.accept_next()) {
        std::optional<std::string> bytes = listener.read_message(*connection);
        if (!bytes)
            continue;
        std::optional<ActivationMessage> message = decode_activation_message(*bytes);
        if (!message)
            continue;
        try {
            on_second_launch(app, std::move(message->arguments), std::move(message->working_directory));
        } catch (...) {
            // A failing callback must not end the listener: later launches
            // would then hand over to an instance that never answers.
        }
    }
}

} // namespace tessarine
