#include "launcher/single_instance/socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tessarine {

namespace {

int milliseconds_until(SteadyTime deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

} // namespace

Result<sockaddr_un> activation_socket_address(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Keep room for the terminating zero: a path that fills sun_path exactly
    // would be bound under a truncated name on some systems.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return Error { "activation socket path does not fit a socket address: " + path, ENAMETOOLONG };
    std::memcpy(address.sun_path, path.data(), path.size());
    return address;
}

PathContent inspect_socket_path(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? PathContent::Nothing : PathContent::OtherUsersFile;
    if (status.st_uid != ::geteuid())
        return PathContent::OtherUsersFile;
    return S_ISSOCK(status.st_mode) ? PathContent::OwnSocket : PathContent::OwnOtherFile;
}

bool peer_is_this_user(int socket)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    return credentials.uid == ::geteuid();
}

Result<UniqueFd> connect_before(const std::string& path, SteadyTime deadline)
{
    TESSARINE_TRY_VALUE(address, activation_socket_address(path));
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return Error::from_syscall("socket", errno);
    // A local connect waits only for room in the listener's backlog, and it
    // waits no longer than the send timeout; a non-blocking one would fail
    // at once with EAGAIN instead of waiting for the listener to catch up.
    int wait = std::max(milliseconds_until(deadline), 1);
    timeval timeout { wait / 1000, static_cast<suseconds_t>((wait % 1000) * 1000) };
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout)) != 0)
        return Error::from_syscall("setsockopt", errno);
    while (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0) {
        if (errno != EINTR)
            return Error::from_syscall("connect", errno == EINPROGRESS ? EAGAIN : errno);
        if (std::chrono::steady_clock::now() >= deadline)
            return Error::from_syscall("connect", EAGAIN);
    }
    int flags = ::fcntl(socket.get(), F_GETFL);
    if (flags < 0 || ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Error::from_syscall("fcntl", errno);
    return socket;
}

Result<void> send_before(int socket, std::string_view bytes, SteadyTime deadline)
{
    while (!bytes.empty()) {
        ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return Error::from_syscall("send", errno);
        pollfd ready { socket, POLLOUT, 0 };
        int polled = ::poll(&ready, 1, milliseconds_until(deadline));
        if (polled < 0 && errno != EINTR)
            return Error::from_syscall("poll", errno);
        if (polled == 0)
            return Error { "the running instance did not take the message in time", ETIMEDOUT };
    }
    return {};
}

Result<BoundSocket> listen_at(const std::string& path, int backlog)
{
    TESSARINE_TRY_VALUE(address, activation_socket_address(path));
    BoundSocket bound;
    bound.socket = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!bound.socket)
        return Error::from_syscall("socket", errno);
    if (::bind(bound.socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_un)) != 0)
        return Error::from_syscall("bind", errno);

    // From here on a failure must not leave our file behind.
    auto give_up = [&](const char* call) {
        int error = errno;
        ::unlink(path.c_str());
        return Error::from_syscall(call, error);
    };
    // Peers are checked by user id as well; the mode keeps other users from
    // connecting at all.
    if (::chmod(path.c_str(), 0600) != 0)
        return give_up("chmod");
    if (::lstat(path.c_str(), &bound.file) != 0)
        return give_up("lstat");
    if (::listen(bound.socket.get(), backlog) != 0)
        return give_up("listen");
    return bound;
}

} // namespace tessarine
