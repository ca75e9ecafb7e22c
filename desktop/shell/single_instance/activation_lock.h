#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class ActivationListener;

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
