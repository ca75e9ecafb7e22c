#include "shell/single_instance/listener.h"

#include "platform/web_shell.h"
#include "launcher/single_instance/message.h"
#include "launcher/single_instance/socket.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <list>
#include <new>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

using Clock = std::chrono::steady_clock;

// More clients than this at once are left waiting in the backlog until some
// finish or time out, so the loop never runs out of descriptors.
constexpr std::size_t max_connections = 256;
// After running out of descriptors or memory, try again after this pause.
constexpr std::chrono::milliseconds accept_pause = std::chrono::milliseconds(100);

struct Connection {
    UniqueFd socket;
    // Grown by hand, to exactly the size asked: what it holds is then known.
    std::vector<char> bytes;
    Clock::time_point last_heard;
};

enum class ReadState { Open, Complete, Broken };

// What the buffers of the connections hold together.
std::size_t held_bytes(const std::list<Connection>& connections)
{
    std::size_t held = 0;
    for (const Connection& connection : connections)
        held += connection.bytes.capacity();
    return held;
}

// Takes what the peer has sent so far; Complete once it has closed. Broken
// when the message would pass `limit`, or `room`: what the other connections
// leave of the shared bound.
ReadState read_available(Connection& connection, std::size_t limit, std::size_t room)
{
    std::array<char, 65536> chunk {};
    while (true) {
        ssize_t n = ::read(connection.socket.get(), chunk.data(), chunk.size());
        if (n > 0) {
            std::size_t needed = connection.bytes.size() + static_cast<std::size_t>(n);
            if (needed > limit || needed > room)
                return ReadState::Broken;
            if (needed > connection.bytes.capacity()) {
                // Doubling keeps the copies few; never past either bound.
                std::size_t grown = std::max(needed, std::min({ 2 * connection.bytes.capacity(), limit, room }));
                try {
                    connection.bytes.reserve(grown);
                } catch (const std::bad_alloc&) {
                    return ReadState::Broken;
                }
            }
            connection.bytes.insert(connection.bytes.end(), chunk.data(), chunk.data() + n);
            connection.last_heard = Clock::now();
            continue;
        }
        if (n == 0)
            return ReadState::Complete;
        if (errno == EINTR)
            continue;
        return errno == EAGAIN ? ReadState::Open : ReadState::Broken;
    }
}

void deliver(const App& app, const std::vector<char>& bytes, const SecondLaunchCallback& on_second_launch)
{
    try {
        std::optional<ActivationMessage> message = decode_activation_message(std::string_view(bytes.data(), bytes.size()));
        if (message)
            on_second_launch(app, std::move(message->arguments), std::move(message->working_directory));
    } catch (...) {
        // One launch that could not be answered (short of memory, or the
        // callback failed) is no reason to stop answering the next.
    }
}

// Whether a failed accept is worth trying again later: running short of
// descriptors or memory passes. Any other failure of a listening socket
// would come back at every try.
bool passes_with_time(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

} // namespace

ActivationListener::ActivationListener(std::vector<UniqueFd> listening, std::vector<BoundPath> bound,
    std::chrono::milliseconds idle_limit)
    : m_listening(std::move(listening))
    , m_bound(std::move(bound))
    , m_idle_limit(idle_limit)
{
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) == 0) {
        m_wake_read = UniqueFd(wake[0]);
        m_wake_write = UniqueFd(wake[1]);
    }
}

void ActivationListener::stop()
{
    m_stopped = true;
    withdraw(false);
    if (m_wake_write) {
        char byte = 1;
        (void)!::write(m_wake_write.get(), &byte, 1);
    }
}

void ActivationListener::withdraw(bool close_sockets)
{
    std::lock_guard lock(m_withdraw_mutex);
    if (m_withdrawn)
        return;
    m_withdrawn = true;
    // While the sockets still answer, a launch that connects hands over and
    // one that finds no file binds a socket of its own: nobody replaces ours
    // between the check and the removal. Refused first, a launch could take
    // the silent socket for stale and put its own there just before the
    // removal.
    remove_bound_files(m_bound);
    if (close_sockets) {
        m_listening.clear();
        return;
    }
    // shutdown() rather than close(): later connects are refused at once,
    // while the descriptor numbers stay ours until the loop lets go.
    for (const UniqueFd& socket : m_listening)
        ::shutdown(socket.get(), SHUT_RDWR);
}

void ActivationListener::serve(const App& app, const SecondLaunchCallback& on_second_launch)
{
    Ending ending = Ending::Failed;
    try {
        ending = serve_until_ended(app, on_second_launch);
    } catch (...) {
        // Out of memory for the loop's own lists: it cannot go on.
    }
    if (ending == Ending::Failed && !m_stopped)
        withdraw(true);
}

ActivationListener::Ending ActivationListener::serve_until_ended(const App& app, const SecondLaunchCallback& on_second_launch)
{
    const std::size_t limit = activation_message_limit();
    std::list<Connection> connections;
    Clock::time_point accept_again {};
    std::vector<pollfd> polled;

    while (!m_stopped) {
        Clock::time_point now = Clock::now();
        bool accepting = connections.size() < max_connections && now >= accept_again;

        polled.clear();
        if (m_wake_read)
            polled.push_back({ m_wake_read.get(), POLLIN, 0 });
        std::size_t first_listening = polled.size();
        if (accepting)
            for (const UniqueFd& socket : m_listening)
                polled.push_back({ socket.get(), POLLIN, 0 });
        std::size_t first_connection = polled.size();
        for (const Connection& connection : connections)
            polled.push_back({ connection.socket.get(), POLLIN, 0 });

        // Wake for the next idle connection to drop, or to accept again.
        std::optional<Clock::time_point> next;
        for (const Connection& connection : connections)
            next = std::min(next.value_or(Clock::time_point::max()), connection.last_heard + m_idle_limit);
        if (!accepting && connections.size() < max_connections)
            next = std::min(next.value_or(Clock::time_point::max()), accept_again);
        int timeout = -1;
        if (next)
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(*next - now).count() + 1, 0, 60'000));

        int ready = ::poll(polled.data(), polled.size(), timeout);
        if (m_stopped)
            return Ending::Stopped;
        if (ready < 0 && errno == ENOMEM) {
            // Asking again at once would only spin while memory is short.
            std::this_thread::sleep_for(accept_pause);
            continue;
        }
        // Anything else (more descriptors than the process may have, say)
        // comes back at every call.
        if (ready < 0 && errno != EINTR)
            return Ending::Failed;

        // Connections first, in the order they came, then new ones.
        auto connection = connections.begin();
        for (std::size_t i = first_connection; i < polled.size(); ++i) {
            auto current = connection++;
            if (ready <= 0 || polled[i].revents == 0)
                continue;
            std::size_t others = held_bytes(connections) - current->bytes.capacity();
            std::size_t room = activation_held_limit - std::min(others, activation_held_limit);
            ReadState state = read_available(*current, limit, room);
            if (state == ReadState::Open)
                continue;
            if (state == ReadState::Complete)
                deliver(app, current->bytes, on_second_launch);
            connections.erase(current);
            if (m_stopped)
                return Ending::Stopped;
        }

        now = Clock::now();
        std::erase_if(connections, [&](const Connection& open) { return now - open.last_heard >= m_idle_limit; });

        for (std::size_t i = first_listening; i < first_connection && ready > 0; ++i) {
            if (polled[i].revents == 0)
                continue;
            while (connections.size() < max_connections) {
                UniqueFd accepted(::accept4(polled[i].fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
                if (!accepted) {
                    if (errno == EINTR || errno == ECONNABORTED)
                        continue;
                    if (errno == EAGAIN || errno == EWOULDBLOCK)
                        break;
                    if (m_stopped)
                        return Ending::Stopped;
                    if (!passes_with_time(errno))
                        return Ending::Failed;
                    // The connections wait in the backlog meanwhile.
                    accept_again = Clock::now() + accept_pause;
                    break;
                }
                if (peer_is_this_user(accepted.get()))
                    connections.push_back({ std::move(accepted), {}, Clock::now() });
                // else: another user's process, dropped unread
            }
        }
    }
    return Ending::Stopped;
}

void accept_activations(const App& app, ActivationListener& listener, const SecondLaunchCallback& on_second_launch)
{
    listener.serve(app, on_second_launch);
}

} // namespace tessarine
