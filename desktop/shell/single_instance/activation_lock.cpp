#include "shell/single_instance/activation_lock.h"

#include "launcher/single_instance/claim.h"
#include "shell/single_instance/listener.h"

namespace tessarine {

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

    remove_claim_flock(m_claim_flock, m_private_directory);
}

} // namespace tessarine
