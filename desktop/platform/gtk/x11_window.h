#pragma once

#include "config/app_context.h"
#include "platform/kept_window_state.h"
#include "platform/window_geometry.h"

#include <gtk/gtk.h>

#include <memory>

namespace tessarine::gtk {

// X11 specifics of the application window; each does nothing elsewhere.

// Shows the raw RGBA icon as the window's icon. GTK 4 takes icons only by
// name from a theme, so on X11 the pixels go straight into _NET_WM_ICON once
// the window has a surface. Wayland has no per-window icons.
void set_default_window_icon(GtkWindow* window, const Icon& icon);

// Opens the window at the wanted size, fitted into the work area of its
// monitor with the window manager's frame around it (fit_window's rules; the
// minimum shrinks only on a monitor smaller than it). The frame is guessed
// until the window manager tells its size (_NET_FRAME_EXTENTS, once it has
// framed the window); then the window is fitted once more with the real one.
// `sized` carries the minimum size request; a window opened maximised keeps
// the frame's guess for the size it un-maximises to. Off X11 nothing happens
// here: a Wayland compositor sends GTK the bounds, and GTK fits the window
// into them.
// Each size it fits the window to is told to `choice`, so that it is not
// taken for the user's.
void fit_to_work_area(GtkWindow* window, GtkWidget* sized, WindowSize wanted, WindowSize minimum, bool maximized,
    std::shared_ptr<KeptSizeChoice> choice);

} // namespace tessarine::gtk
