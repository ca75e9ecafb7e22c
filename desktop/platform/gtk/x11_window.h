#pragma once

#include "config/app_context.h"

#include <gtk/gtk.h>

namespace tessarine::gtk {

// X11 specifics of the application window; each does nothing elsewhere.

// Shows the raw RGBA icon as the window's icon. GTK 4 takes icons only by
// name from a theme, so on X11 the pixels go straight into _NET_WM_ICON once
// the window has a surface. Wayland has no per-window icons.
void set_default_window_icon(GtkWindow* window, const Icon& icon);

// GTK fits a window's first size to a smaller monitor. On X11 the window is
// given its configured size back once it is mapped, as the window settings
// ask for no shrinking to fit.
void keep_configured_size(GtkWindow* window, int width, int height);

} // namespace tessarine::gtk
