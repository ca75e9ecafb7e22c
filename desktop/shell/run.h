#pragma once

#include "launcher/core_service/child_process.h"
#include "launcher/single_instance/claim.h"

#include <optional>
#include <string>

namespace tessarine {

// The window part's whole run: takes over what the executable started (the
// activation claim, the core service and its output), puts the application
// together, builds it and runs its event loop. Never returns: the process
// ends when the loop does, or on a fatal start-up failure, which stops the
// service first. `start_failure` says why the service could not start, when
// it could not. `front_quit_signal` gives a quit signal the executable's
// record holds, or 0.
[[noreturn]] void run(ChildProcess service, ListeningClaim claim, std::optional<std::string> start_failure,
    int (*front_quit_signal)());

} // namespace tessarine
