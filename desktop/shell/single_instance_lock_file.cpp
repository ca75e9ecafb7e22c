#include "shell/single_instance_lock_file.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

std::string activation_lock_path(const std::string& socket_path)
{
    return socket_path + ".lock";
}

Result<UniqueFd> lock_activation_socket(const std::string& socket_path)
{
    std::string path = activation_lock_path(socket_path);
    // A lock file removed by someone else (a /tmp cleaner, say) while we
    // waited would leave us holding a lock nobody else sees; then start over
    // on the file now at the path. A few rounds are plenty.
    for (int attempt = 0; attempt < 8; ++attempt) {
        UniqueFd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file)
            return Error::from_syscall("open", errno);

        struct stat held {};
        if (::fstat(file.get(), &held) != 0)
            return Error::from_syscall("fstat", errno);
        if (!S_ISREG(held.st_mode) || held.st_uid != ::geteuid())
            return Error { path + " is not a regular file owned by this user", EPERM };

        while (::flock(file.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                return Error::from_syscall("flock", errno);
        }

        struct stat current {};
        if (::lstat(path.c_str(), &current) == 0 && current.st_dev == held.st_dev && current.st_ino == held.st_ino)
            return file;
    }
    return Error { path + " keeps being replaced", EAGAIN };
}

} // namespace tessarine
