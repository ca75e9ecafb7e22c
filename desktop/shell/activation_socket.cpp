#include "shell/activation_socket.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace tessarine {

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

Result<struct stat> stat_own_socket(const std::string& path)
{
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return Error::from_syscall("lstat", errno);
    if (!S_ISSOCK(status.st_mode) || status.st_uid != ::geteuid())
        return Error { path + " is not a socket owned by this user", EPERM };
    return status;
}

bool peer_is_this_user(int socket)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    return credentials.uid == ::geteuid();
}

} // namespace tessarine
