#pragma once

// The user's own folders for the app, after the XDG base-directory rules,
// and the check that keeps them the user's alone.

#include "base/result.h"
#include "base/unique_fd.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

struct AppDirectories {
    std::string data;  // $XDG_DATA_HOME/<id>, default ~/.local/share/<id>
    std::string cache; // $XDG_CACHE_HOME/<id>, default ~/.cache/<id>
    std::string state; // $XDG_STATE_HOME/<id>, default ~/.local/state/<id>
};

using EnvironmentLookup = std::function<const char*(const char* name)>;

// A variable that is unset, empty or relative is ignored, as the XDG rules
// say. Without an absolute HOME (from the environment, else the password
// database) there is nothing: the app then keeps nothing.
std::optional<AppDirectories> app_directories(std::string_view app_id, const EnvironmentLookup& getenv);
std::optional<AppDirectories> app_directories(std::string_view app_id);

// Makes sure `path` is a folder only this user can change: a missing one is
// made 0700 (with any missing parents, which get the usual 0700 too); an
// existing one must be a real directory (not a link), owned by this user and
// writable by nobody else. The error says which of these failed.
Result<void> ensure_private_directory(const std::string& path);

// Holds the folder for this process alone while the descriptor lives: an
// exclusive flock on the file "instance.lock" in it, made 0600 when missing.
// Never waits: when another process holds it, the error's code is
// EWOULDBLOCK. The descriptor is close-on-exec, so no child holds it on.
Result<UniqueFd> hold_app_folder(const std::string& folder);

} // namespace tessarine
