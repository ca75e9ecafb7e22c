#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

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
// the listener at once, then removes the files it bound, the claim flock
// file and the private directory they were in (when it is left empty), and
// never waits on another process: the removal happens only when the claim
// flock is free this very moment. When a launch holds it, that launch is
// deciding and will find the files refused and take them over as stale.
// Every failure during release is ignored.
class ActivationLock {
public:
    ActivationLock(std::vector<BoundPath> bound, std::string claim_flock, std::shared_ptr<ActivationListener> listener,
        std::optional<std::string> private_directory = std::nullopt);
    ActivationLock(const ActivationLock&) = delete;
    ActivationLock& operator=(const ActivationLock&) = delete;
    ~ActivationLock();

    const std::vector<BoundPath>& bound() const { return m_bound; }

private:
    std::vector<BoundPath> m_bound;
    std::string m_claim_flock;
    std::shared_ptr<ActivationListener> m_listener;
    std::optional<std::string> m_private_directory;
};

} // namespace tessarine
