#pragma once

#include "platform/gtk/gobject_ptr.h"

#include <gtk/gtk.h>

namespace tessarine::gtk {

// The context to start a desktop program in (the browser for a link, the
// file manager for a folder): the display's, so that the program is told its
// startup and placed on the right screen, with the user's environment rather
// than what the shell set for its own libraries.
GObjectPtr<GAppLaunchContext> desktop_launch_context(GdkDisplay* display);

} // namespace tessarine::gtk
