#include "shell/single_instance/activation_lock.h"

#include "base/unique_fd.h"
#include "shell/single_instance/listener.h"

#include <fcntl.h>
#include <sys/file.h>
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

ActivationLock::ActivationLock(std::vector<BoundPath> bound, std::string claim_flock, std::shared_ptr<ActivationListener> listener)
    : m_bound(std::move(bound))
    , m_claim_flock(std::move(claim_flock))
    , m_listener(std::move(listener))
{
}

ActivationLock::~ActivationLock()
{
    if (m_listener)
        m_listener->stop();

    // Without the flock a launch could replace a file between the check and
    // the removal below; with it held elsewhere, that launch does the removal.
    UniqueFd flock_file(::open(m_claim_flock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (flock_file && ::flock(flock_file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    for (const BoundPath& bound : m_bound) {
        struct stat current {};
        if (::lstat(bound.path.c_str(), &current) == 0 && SocketFileIdentity::of(current) == bound.identity)
            ::unlink(bound.path.c_str());
    }
}

} // namespace tessarine
