#include "shell/single_instance_guard.h"

#include "shell/activation_lock.h"
#include "shell/single_instance_claim.h"

#include <cstdio>
#include <unistd.h>

namespace tessarine {

SingleInstanceGuard::SingleInstanceGuard(std::string socket_path, SecondLaunchCallback on_second_launch)
    : m_socket_path(std::move(socket_path))
    , m_on_second_launch(std::move(on_second_launch))
{
}

void SingleInstanceGuard::start_up_check(const App& app)
{
    StartUpClaim claim = claim_activation_socket(m_socket_path);
    switch (claim.outcome) {
    case Activation::HandedOver:
        // Ends at once: the toolkit libraries' exit handlers would only cost time here.
        std::fflush(nullptr);
        _exit(0);
    case Activation::Listening:
        app.manage_resource(claim.lock);
        app.spawn_worker([app, listener = claim.listener, callback = m_on_second_launch] {
            accept_activations(app, *listener, callback);
        });
        return;
    case Activation::Unguarded:
        // The shell installs no diagnostic log, so the failure goes nowhere.
        return;
    }
}

} // namespace tessarine
