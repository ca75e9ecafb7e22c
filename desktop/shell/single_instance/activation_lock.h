#pragma once

#include <memory>
#include <optional>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

namespace tessarine {

class ActivationListener;

// Which file was bound, so that release never removes a socket that a newer
// instance has put at the same path. File systems reuse inode numbers at
// once, so the change time is part of it.
struct SocketFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    timespec changed {};

    static SocketFileIdentity of(const struct stat& status);
    bool operator==(const SocketFileIdentity& other) const;
};

struct BoundPath {
    std::string path;
    SocketFileIdentity identity;
};

// The running instance's hold on its activation socket files, kept by the
// component as a managed resource and dropped after ExitEvent. Release stops
// the listener, which removes the socket files it bound while it still
// answers on them. The claim flock file and the private directory go too
// when the flock is free this very moment; a launch that holds it removes
// the flock file itself unless it becomes the instance. Release never waits
// on another process, and every failure in it is ignored.
class ActivationLock {
public:
    ActivationLock(std::string claim_flock, std::shared_ptr<ActivationListener> listener,
        std::optional<std::string> private_directory = std::nullopt);
    ActivationLock(const ActivationLock&) = delete;
    ActivationLock& operator=(const ActivationLock&) = delete;
    ~ActivationLock();

private:
    std::string m_claim_flock;
    std::shared_ptr<ActivationListener> m_listener;
    std::optional<std::string> m_private_directory;
};

} // namespace tessarine
