#pragma once

#include "base/result.h"
#include "base/unique_fd.h"

#include <string>

namespace tessarine {

// "<socket path>.lock": the companion file whose advisory lock makes "is an
// instance running, and if not, start listening" one decision. Without it two
// launches started together could both find no listener and both become the
// running instance, or one could remove as stale a socket that the other had
// just bound. The file itself is never removed: removing a lock file while
// others may be waiting on it would split them over two files.
std::string activation_lock_path(const std::string& socket_path);

// Opens (creating it with mode 0600) and exclusively locks the companion file,
// waiting for the holder to finish. Refused when it is not a regular file
// owned by this user, or is a symbolic link. The lock lasts as long as the
// returned descriptor.
Result<UniqueFd> lock_activation_socket(const std::string& socket_path);

} // namespace tessarine
