#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

struct Config;

// "/tmp/" + the identifier with every "." and "-" turned into "_" + "_si.sock".
// Every copy of the shell derives the same path, so later launches find the
// running instance, whatever version it is.
std::string activation_socket_path(std::string_view identifier);
std::string activation_socket_path(const Config& config);

// Where one user's instance is found and served. The shared path in /tmp is
// open to every user's files, so a user with a private runtime directory is
// also served there, under the same file name; later launches try it first.
struct ActivationPaths {
    std::optional<std::string> per_user; // in the runtime directory, when it can be trusted
    std::string shared;                  // the fixed path in /tmp
    // The companion file whose flock makes "hand over, or else listen" one
    // decision: beside the per-user socket, else beside the shared one.
    std::string claim_flock;
};

// The paths for the identifier, given the value of XDG_RUNTIME_DIR (null or
// empty when unset). The runtime directory is used only when it is an
// absolute path to a directory of this user that no one else may write to.
ActivationPaths activation_paths(std::string_view identifier, const char* runtime_directory);

// Whether the directory is owned by this process's user and neither group-
// nor world-writable.
bool is_private_directory(const std::string& path);

} // namespace tessarine
