#pragma once

#include "config/app_context.h"

#include <gtk/gtk.h>

namespace tessarine::gtk {

// Shows the raw RGBA icon as the window's icon. GTK 4 takes icons only by
// name from a theme, so on X11 the pixels go straight into _NET_WM_ICON once
// the window has a surface. Wayland has no per-window icons.
void set_default_window_icon(GtkWindow* window, const Icon& icon);

} // namespace tessarine::gtk
