#pragma once

#include "platform/gtk/gobject_ptr.h"

#include <webkit/webkit.h>

#include "base/app_directories.h"

#include <optional>
#include <string>

namespace tessarine::gtk {

// The network session every web view of the app shares, and where it keeps
// what it keeps. The app's data, cache and state folders ($XDG_DATA_HOME/<id>
// and the like) are made 0700, or checked when they exist, before WebKit
// sees them: WebKit would otherwise make them itself with the umask's mode.
// Cookies go to "cookies.sqlite" in the data folder, readable by the user
// alone, so a login outlives a restart.
//
// A folder that fails the check (another user's, writable by others, a
// link) is not used at all: the session is then ephemeral, nothing is kept
// (the window's size neither), and one line on standard error says which
// folder and why. So it goes too when another instance of this user runs on
// the same data folder (its guard could not reach this one): two never
// share one cookie database. Call once, on the main thread, before any web
// view exists.
struct AppSession {
    GObjectPtr<WebKitNetworkSession> session;
    // The checked folders; none when nothing is kept.
    std::optional<AppDirectories> kept_in;
    // The data folder held for this instance alone while it keeps things
    // there; let go before the activation socket goes at exit, so the next
    // instance finds it free.
    UniqueFd data_held;
};
AppSession open_app_session(const std::string& app_id);

} // namespace tessarine::gtk
