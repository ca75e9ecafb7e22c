#pragma once

#include "base/result.h"
#include "base/unique_fd.h"
#include "shell/single_instance/listener.h"
#include "shell/single_instance/paths.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class ActivationLock;

enum class Activation {
    HandedOver,     // another instance runs and has this launch's message
    HandOverFailed, // an instance of this user runs but did not take the message
    Listening,      // this launch is the running instance and listens
    Unguarded,      // neither: go on without single-instance behaviour
};

struct StartUpClaim {
    Activation outcome = Activation::Unguarded;
    std::shared_ptr<ActivationLock> lock;         // when Listening
    std::shared_ptr<ActivationListener> listener; // when Listening
    std::optional<Error> failure;                 // why, when HandOverFailed or Unguarded
    // Why the private directory in /tmp was done without, when it was: the
    // claim then went on with the shared path alone.
    std::optional<Error> private_directory_refused;
};

// How long a launch waits for another launch's claim, and for the running
// instance to take its message; and, once it is the running instance, for a
// later launch that has connected to send its message.
struct ActivationWaits {
    std::chrono::milliseconds claim_flock = std::chrono::seconds(2);
    std::chrono::milliseconds hand_over = std::chrono::seconds(5);
    std::chrono::milliseconds idle_connection = activation_idle_limit;
};

// An exclusive flock on the claim file, for as long as the descriptor lives.
struct ClaimFlock {
    UniqueFd file;
};

// Exclusively flocks the claim file (creating it with mode 0600), polling
// until the deadline. Refused when it is not a regular file of this user, or
// is a symbolic link. With a directory, the file's own: it is made (again)
// when missing, since an instance that ends removes it, and refused when it
// is not a private directory of this user.
Result<ClaimFlock> take_claim_flock(const std::string& path, std::chrono::steady_clock::time_point deadline,
    const std::optional<std::string>& directory = std::nullopt);

// Decides, under the claim flock, whether this launch is the first: it hands
// the message to a running instance of this user, the per-user path first;
// when nobody listens, it removes this user's stale files and listens at
// every path that is not another user's, before letting go of the flock.
// A claim flock that cannot be had in time, or is another user's, is done
// without: it only orders launches of the same user. A private directory
// that is refused is done without too, and so is everything in it.
StartUpClaim claim_activation_socket(const ActivationPaths& paths, std::string_view message, const ActivationWaits& waits = {});

} // namespace tessarine
