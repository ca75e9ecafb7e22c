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

ActivationLock::ActivationLock(std::string claim_flock, std::shared_ptr<ActivationListener> listener,
    std::optional<std::string> private_directory)
    : m_claim_flock(std::move(claim_flock))
    , m_listener(std::move(listener))
    , m_private_directory(std::move(private_directory))
{
}

ActivationLock::~ActivationLock()
{
    // First, so a launch waiting for the flock finds no socket of ours left.
    if (m_listener)
        m_listener->stop();

    // The flock file goes only while held: a launch that opened it meanwhile
    // finds, once it gets the flock, that the path names another file or
    // none, and starts over on a new one. One that holds it now removes it
    // itself unless it becomes the instance. A file there that is not this
    // user's is no claim flock of ours (it was done without) and is left alone.
    UniqueFd flock_file(::open(m_claim_flock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {};
    bool own_flock = flock_file && ::fstat(flock_file.get(), &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid();
    if (own_flock && ::flock(flock_file.get(), LOCK_EX | LOCK_NB) != 0)
        return;
    struct stat current {};
    if (own_flock && ::lstat(m_claim_flock.c_str(), &current) == 0 && held.st_dev == current.st_dev && held.st_ino == current.st_ino)
        ::unlink(m_claim_flock.c_str());
    // Only an empty directory goes: a launch that has put its own flock file
    // in it meanwhile keeps it, and takes care of it in turn. One that made
    // sure of the directory but has not opened its file yet finds it gone
    // and makes it again.
    if (m_private_directory)
        ::rmdir(m_private_directory->c_str());
}

} // namespace tessarine
