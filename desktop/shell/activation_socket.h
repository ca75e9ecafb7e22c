#pragma once

#include "base/result.h"

#include <string>

#include <sys/stat.h>
#include <sys/un.h>

namespace tessarine {

// The checks both ends of the activation socket share. The socket lives in
// the shared /tmp, so each end talks only to a process of its own user: the
// file must be a socket owned by this user, and the peer must run as this user.

// The address for the path; ENAMETOOLONG when it does not fit a socket address.
Result<sockaddr_un> activation_socket_address(const std::string& path);

// lstat of the path, accepted only when it is a socket owned by this user.
// A missing file gives ENOENT; anything else there gives EPERM.
Result<struct stat> stat_own_socket(const std::string& path);

// Whether the process at the other end of the connected socket runs with this
// process's effective user id (SO_PEERCRED).
bool peer_is_this_user(int socket);

} // namespace tessarine
