#include "shell/activation_lock.h"

#include "shell/activation_listener.h"
#include "shell/single_instance_lock_file.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

SocketFileIdentity SocketFileIdentity::of(const struct stat& status)
{
    return { status.st_dev, status.st_ino, status.st_ctim };
}

bool SocketFileIdentity::operator==(const SocketFileIdentity& other) const
{
    return device == other.device && inode == other.inode && changed.tv_sec == other.changed.tv_sec
        && changed.tv_nsec == other.changed.tv_nsec;
}

ActivationLock::ActivationLock(std::string path, SocketFileIdentity bound, std::shared_ptr<ActivationListener> listener)
    : m_path(std::move(path))
    , m_bound(bound)
    , m_listener(std::move(listener))
{
}

ActivationLock::~ActivationLock()
{
    // Without the companion lock (it could not be opened) the release still
    // goes ahead: stopping and removing our own file is better than leaving both.
    auto held = lock_activation_socket(m_path);
    if (m_listener)
        m_listener->stop();
    struct stat current {};
    if (::lstat(m_path.c_str(), &current) == 0 && SocketFileIdentity::of(current) == m_bound)
        ::unlink(m_path.c_str());
}

} // namespace tessarine
