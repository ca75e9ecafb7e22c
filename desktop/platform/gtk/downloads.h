#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// Saves every download of the view's network session into the user's
// Downloads folder under a name that is free there, so no existing file is
// ever replaced or removed; a failed or cancelled download leaves no file,
// and every download's end is told to the user as a desktop notice that
// can open the folder. Once per session, however many views share it.
// The window's page starts downloads at the download pace: one per page
// load without the user, then one per press; the rest are cancelled before
// they have a file or a notice, told on standard error once a burst.
void save_downloads(WindowState& state);

} // namespace tessarine::gtk
