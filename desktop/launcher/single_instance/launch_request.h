#pragma once

// What this launch asks of the running instance: its working directory and
// its command line, with the desktop's activation token, as the activation
// message carries them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// This process's current directory as raw bytes; empty when it cannot be
// determined (removed, or above the caller's permissions).
std::string current_working_directory();

// This process's command line as raw bytes, program path first, read from
// /proc/self/cmdline.
std::vector<std::string> current_arguments();

// The value of the variable in the environment this process was started
// with, read from /proc/self/environ; nothing when it was not set. What the
// process changed in its live environment since does not count.
std::optional<std::string> launch_environment_variable(std::string_view name);

// This launch's activation message: its working directory and arguments.
std::string current_activation_message();

} // namespace tessarine
