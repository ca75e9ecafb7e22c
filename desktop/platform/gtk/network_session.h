#pragma once

#include <webkit/webkit.h>

namespace tessarine::gtk {

// Keeps the session's cookies in "cookies.sqlite" in its data directory
// (the app's: $XDG_DATA_HOME/<program name>), so a login outlives a
// restart. Without it WebKit keeps cookies in memory only. Call before the
// first load.
void keep_cookies(WebKitNetworkSession* session);

} // namespace tessarine::gtk
