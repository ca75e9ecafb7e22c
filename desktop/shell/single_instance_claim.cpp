#include "shell/single_instance_claim.h"

#include "shell/activation_listener.h"
#include "shell/activation_lock.h"
#include "shell/activation_notify.h"
#include "shell/activation_socket.h"
#include "shell/single_instance_lock_file.h"

#include <cerrno>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

constexpr int listen_backlog = 64;

StartUpClaim unguarded(Error error)
{
    StartUpClaim claim;
    claim.failure = std::move(error);
    return claim;
}

// Called with the companion lock held and nobody listening at the path.
StartUpClaim listen_at(const std::string& path)
{
    auto address = activation_socket_address(path);
    if (!address)
        return unguarded(address.error());

    // The file left there is a socket of this user without a listener (the
    // hand-over just checked both): an instance that did not clean up.
    ::unlink(path.c_str());

    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return unguarded(Error::from_syscall("socket", errno));
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address.value()), sizeof(sockaddr_un)) != 0)
        return unguarded(Error::from_syscall("bind", errno));

    // From here on a failure must not leave our file behind.
    auto give_up = [&](Error error) {
        ::unlink(path.c_str());
        return unguarded(std::move(error));
    };
    // Peers are checked by user id as well; the mode keeps other users from
    // connecting at all.
    if (::chmod(path.c_str(), 0600) != 0)
        return give_up(Error::from_syscall("chmod", errno));
    auto bound = stat_own_socket(path);
    if (!bound)
        return give_up(bound.error());
    if (::listen(socket.get(), listen_backlog) != 0)
        return give_up(Error::from_syscall("listen", errno));

    StartUpClaim claim;
    claim.outcome = Activation::Listening;
    claim.listener = std::make_shared<ActivationListener>(std::move(socket));
    claim.lock = std::make_shared<ActivationLock>(path, SocketFileIdentity::of(bound.value()), claim.listener);
    return claim;
}

} // namespace

StartUpClaim claim_activation_socket(const std::string& path)
{
    auto held = lock_activation_socket(path);
    if (!held)
        return unguarded(held.error());

    auto notified = notify_running_instance(path);
    if (notified)
        return StartUpClaim { Activation::HandedOver, nullptr, nullptr, std::nullopt };
    if (notified.error().code == ENOENT || notified.error().code == ECONNREFUSED)
        return listen_at(path);
    return unguarded(notified.error());
}

} // namespace tessarine
