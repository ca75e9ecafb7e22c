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
// component as a managed resource and dropped after ExitEvent. Release
// removes the files it bound while its listener still runs, so no launch
// can be replacing them (a launch replaces only a socket nobody answers
// on), then stops the listener. The claim flock file and the private
// directory go too when the flock is free this very moment; a launch that
// holds it removes the flock file itself unless it becomes the instance.
// Release never waits on another process, and every failure in it is
// ignored.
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
