#pragma once

#include "platform/web_shell.h"
#include "shell/single_instance/claim.h"
#include "shell/single_instance/listener.h"
#include "shell/single_instance/paths.h"

namespace tessarine {

// Keeps one running instance per user. Run by the component inside the
// build, before the toolkit starts. A later launch hands its working
// directory and arguments to the running instance, and the check says so;
// the first launch starts listening and calls the callback, on a component
// worker thread, for every later launch. When the guard cannot be set up
// the application goes on without it, silently.
class SingleInstanceGuard final : public StartUpGuard {
public:
    SingleInstanceGuard(ActivationPaths paths, SecondLaunchCallback on_second_launch);

    StartUpOutcome start_up_check(const App& app) override;

private:
    ActivationPaths m_paths;
    SecondLaunchCallback m_on_second_launch;
};

// What the guard does with a claim once made: ends a launch that handed over
// or failed to (as the outcome), or, for the first launch, serves the
// listener on a component worker thread and keeps the claim's socket until
// the loop has ended.
StartUpOutcome act_on_claim(const App& app, StartUpClaim claim, const SecondLaunchCallback& on_second_launch);

} // namespace tessarine
