#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <chrono>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <sys/un.h>

namespace tessarine {

// The socket work both ends of the activation socket share. Each end talks
// only to a process of its own user: a path in /tmp can hold anyone's file.

using SteadyTime = std::chrono::steady_clock::time_point;

// The address for the path; ENAMETOOLONG when it does not fit a socket address.
Result<sockaddr_un> activation_socket_address(const std::string& path);

// What lstat finds at a socket path.
enum class PathContent {
    Nothing,       // no file
    OwnSocket,     // a socket of this user
    OwnOtherFile,  // a regular file, symbolic link or other file of this user
    OtherUsersFile // anything of another user, left alone
};
PathContent inspect_socket_path(const std::string& path);

// Whether the process at the other end of the connected socket runs with this
// process's effective user id (SO_PEERCRED).
bool peer_is_this_user(int socket);

// A non-blocking stream socket connected to the path, waiting for room in a
// full listen backlog until the deadline at most (EAGAIN after it).
Result<UniqueFd> connect_before(const std::string& path, SteadyTime deadline);

// Writes every byte to the non-blocking socket, waiting for room until the
// deadline at most (ETIMEDOUT after it). Never raises SIGPIPE.
Result<void> send_before(int socket, std::string_view bytes, SteadyTime deadline);

// A listening socket bound at the path with mode 0600, non-blocking, and the
// lstat of the file it made. The path must be free.
struct BoundSocket {
    UniqueFd socket;
    struct stat file {};
};
Result<BoundSocket> listen_at(const std::string& path, int backlog);

} // namespace tessarine
