#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// "/tmp/" + the identifier with every "." and "-" turned into "_" + "_si.sock".
// Every copy of the shell derives the same path, so later launches find the
// running instance, whatever version it is.
std::string activation_socket_path(std::string_view identifier);

// Where one user's instance is found and served. The shared path in /tmp is
// open to every user's files, so each user also has a path of their own,
// under the same file name, which later launches try first: in the runtime
// directory, or without a trustworthy one in a private directory in /tmp,
// or when another user holds that name, in the app's cache folder.
// The shared path stays served while it is free or this user's, so a copy of
// the shell that knows only that path still finds the instance.
struct ActivationPaths {
    std::optional<std::string> per_user; // the user's own socket path
    std::string shared;                  // the fixed path in /tmp
    // The companion file whose flock makes "hand over, or else listen" one
    // decision: beside the per-user socket, else beside the shared one.
    std::string claim_flock;
    // The directory of the per-user path when it is not the runtime
    // directory: made 0700 when missing, and removed again once nothing of
    // the shell is left in it. Refused, and done without, when it is a link,
    // another user's, or writable by others.
    std::optional<std::string> private_directory;
    // Where the per-user path goes when the private directory in /tmp is
    // refused: the app's cache folder, outside /tmp, so that no other user
    // can take it. Only when the socket path in it fits a socket address.
    std::optional<std::string> fallback_directory;
};

// The private directory in /tmp for the user id: "/tmp/tessarine-<uid>".
std::string private_activation_directory(unsigned long uid);

// The paths for the identifier, given the value of XDG_RUNTIME_DIR (null or
// empty when unset) and the app's cache folder (none without a home). The
// runtime directory is used only when it is an absolute path to a directory
// of this user that no one else may write to; otherwise the per-user path
// lies in this user's private directory in /tmp, with the cache folder as
// its fallback.
ActivationPaths activation_paths(std::string_view identifier, const char* runtime_directory,
    const std::optional<std::string>& cache_directory = std::nullopt);

// The paths to go on with when the private directory is refused: the
// per-user path in the fallback directory when there is one, else the shared
// path alone, with its claim flock beside it.
ActivationPaths without_private_directory(const ActivationPaths& paths);

// Whether the directory is owned by this process's user and neither group-
// nor world-writable.
bool is_private_directory(const std::string& path);

} // namespace tessarine
