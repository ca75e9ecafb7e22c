#pragma once

#include <webkit/webkit.h>

namespace tessarine::gtk {

// Saves every download of the view's network session into the user's
// Downloads folder under a name that is free there, so no existing file is
// ever replaced or removed; a failed or cancelled download leaves no file,
// and every download's end is told to the user as a desktop notice that
// can open the folder. Once per session, however many views share it.
void save_downloads(WebKitWebView* view);

} // namespace tessarine::gtk
