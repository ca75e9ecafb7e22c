#include "shell/single_instance/serve_claim.h"

#include "platform/web_shell.h"
#include "shell/single_instance/activation_lock.h"

#include <exception>
#include <memory>

namespace tessarine {

void serve_claim(const App& app, ClaimedSockets claim, const SecondLaunchCallback& on_second_launch)
{
    auto listener = std::make_shared<ActivationListener>(std::move(claim.sockets), std::move(claim.bound));
    auto lock = std::make_shared<ActivationLock>(std::move(claim.claim_flock), listener, std::move(claim.private_directory));
    try {
        app.spawn_worker([app, listener, callback = on_second_launch] {
            accept_activations(app, *listener, callback);
        });
    } catch (const std::exception&) {
        // No thread to serve the socket (std::system_error): dropping the
        // lock here stops listening and removes the files.
        return;
    }
    app.manage_resource(lock);
}

} // namespace tessarine
