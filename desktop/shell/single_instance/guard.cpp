#include "shell/single_instance/guard.h"

#include "shell/single_instance/activation_lock.h"
#include "shell/single_instance/claim.h"
#include "shell/single_instance/launch_request.h"

#include <cstdio>
#include <exception>

namespace tessarine {

SingleInstanceGuard::SingleInstanceGuard(ActivationPaths paths, SecondLaunchCallback on_second_launch)
    : m_paths(std::move(paths))
    , m_on_second_launch(std::move(on_second_launch))
{
}

StartUpOutcome SingleInstanceGuard::start_up_check(const App& app)
{
    return act_on_claim(app, claim_activation_socket(m_paths, current_activation_message()), m_on_second_launch);
}

StartUpOutcome act_on_claim(const App& app, StartUpClaim claim, const SecondLaunchCallback& on_second_launch)
{
    switch (claim.outcome) {
    case Activation::HandedOver:
        return StartUpOutcome::handed_over();
    case Activation::HandOverFailed:
        return StartUpOutcome::hand_over_failed("could not hand over to the running instance: " + claim.failure->message);
    case Activation::Listening:
        try {
            app.spawn_worker([app, listener = claim.listener, callback = on_second_launch] {
                accept_activations(app, *listener, callback);
            });
        } catch (const std::exception&) {
            // No thread to serve the socket (std::system_error): dropping the
            // claim here stops listening and removes the files, so later
            // launches are not handed to nobody. The app goes on unguarded.
            return StartUpOutcome::proceed();
        }
        app.manage_resource(claim.lock);
        return StartUpOutcome::proceed();
    case Activation::Unguarded:
        // The shell installs no diagnostic log, so the failure goes nowhere,
        // except for one the user can mend: a directory in /tmp under their
        // name that is not theirs alone (planted by another user, or a link)
        // costs them their single instance until they remove it.
        if (claim.private_directory_refused) {
            std::fprintf(stderr, "tessarine: every launch opens a window of its own: %s\n",
                claim.private_directory_refused->message.c_str());
            std::fflush(stderr);
        }
        return StartUpOutcome::proceed();
    }
    return StartUpOutcome::proceed();
}

} // namespace tessarine
