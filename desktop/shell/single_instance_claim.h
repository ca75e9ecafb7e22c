#pragma once

#include "base/result.h"

#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class ActivationListener;
class ActivationLock;

enum class Activation {
    HandedOver, // another instance runs and has this launch's message
    Listening,  // this launch is the running instance and listens at the path
    Unguarded,  // neither: go on without single-instance behaviour
};

struct StartUpClaim {
    Activation outcome = Activation::Unguarded;
    std::shared_ptr<ActivationLock> lock;         // when Listening
    std::shared_ptr<ActivationListener> listener; // when Listening
    std::optional<Error> failure;                 // why, when Unguarded
};

// Decides, under the companion lock, whether this launch is the first: it
// tries to hand over to a running instance; when nobody listens (ENOENT,
// ECONNREFUSED) it removes the stale file, binds the path with mode 0600 and
// listens before letting go of the lock. Any other failure leaves it unguarded.
StartUpClaim claim_activation_socket(const std::string& path);

} // namespace tessarine
