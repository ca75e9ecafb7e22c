#pragma once

#include "base/result.h"
#include "launcher/single_instance/socket.h"

#include <string>
#include <string_view>

namespace tessarine {

// How far a hand-over got.
struct HandOver {
    enum class Stage {
        Delivered,       // the running instance has the whole message
        NobodyListening, // no file, a stale file of this user, or refused (ENOENT, ECONNREFUSED)
        NotOurs,         // another user's file or listener: told nothing, left alone
        Unusable,        // the path cannot be used (too long for an address, no socket)
        Failed,          // an instance of this user is there but did not take the message
    };
    Stage stage;
    Error error; // why, unless Delivered
};

// Connects to the running instance at the path and writes the message, all
// before the deadline, then closes the connection.
HandOver notify_running_instance(const std::string& path, std::string_view message, SteadyTime deadline);

} // namespace tessarine
