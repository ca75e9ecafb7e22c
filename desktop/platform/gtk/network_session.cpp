/*
 * Finds the session's data directory, creates it if needed and points the cookie manager at an
 * SQLite file inside.
 */
#include "platform/gtk/network_session.h"

#include <glib/gstdio.h>

#include <string>

namespace tessarine::gtk {

void keep_cookies(WebKitNetworkSession* session)
{
    WebKitWebsiteDataManager* data = webkit_network_session_get_website_data_manager(session);
    const char* directory = webkit_website_data_manager_get_base_data_directory(data);
    // An ephemeral session has nowhere to keep them.
    if (!directory)
        return;
    // Directories made here are open to the user alone; one that already exists keeps its mode.
    g_mkdir_with_parents(directory, 0700);
    std::string path = std::string(directory) + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session), path.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
}

} // namespace tessarine::gtk
