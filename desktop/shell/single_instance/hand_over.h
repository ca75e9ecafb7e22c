#pragma once

#include "base/result.h"
#include "shell/single_instance/socket.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// This process's current directory as raw bytes; empty when it cannot be
// determined (removed, or above the caller's permissions).
std::string current_working_directory();

// This process's command line as raw bytes, program path first. Read from
// /proc/self/cmdline because the shell's main does not pass argv on.
std::vector<std::string> current_arguments();

// The value of the variable in the environment this process was started
// with, read from /proc/self/environ; nothing when it was not set. Library
// constructors may have changed the live environment before main: GTK's
// takes DESKTOP_STARTUP_ID out of it as it loads.
std::optional<std::string> launch_environment_variable(std::string_view name);

// This launch's activation message: its working directory and arguments.
std::string current_activation_message();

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
