#pragma once

#include "base/result.h"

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

// Connects to the running instance at the path and writes the message
// through an 8192-byte buffer, then closes. Only a socket file owned by this
// user, with a listener running as this user, is spoken to; otherwise EPERM
// and nothing is sent. Any failure carries the errno (ENOENT and ECONNREFUSED
// mean nobody is listening).
Result<void> send_activation_message(const std::string& path, std::string_view message);

// Hands this launch's working directory and arguments to the running instance.
Result<void> notify_running_instance(const std::string& path);

} // namespace tessarine
