#pragma once

// GDK's X11 calls the shell needs. GTK 4.18 deprecates the whole of its X11
// API with nothing to replace it, while the window still runs on X servers:
// these few stay, each taken in here with the deprecation silenced for that
// call alone; the rest is plain Xlib.

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>

namespace tessarine::gtk::x11 {

// The Xlib handles behind GDK's display and surface.
inline ::Display* display_of(GdkDisplay* display)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gdk_x11_display_get_xdisplay(display);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

inline ::Window window_of(GdkSurface* surface)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return gdk_x11_surface_get_xid(surface);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

// X errors while this lives are dropped, not fatal: GDK owns the error
// handler.
class ErrorTrap {
public:
    explicit ErrorTrap(GdkDisplay* display)
        : m_display(display)
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_x11_display_error_trap_push(m_display);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ~ErrorTrap()
    {
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_x11_display_error_trap_pop_ignored(m_display);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    GdkDisplay* m_display;
};

// The monitor's part of the desktop's work area (_NET_WORKAREA within the
// monitor), as GDK reckons it.
inline GdkRectangle work_area(GdkMonitor* monitor)
{
    GdkRectangle area {};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_x11_monitor_get_workarea(monitor, &area);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return area;
}

// The startup-notification "remove" message for this id.
inline void end_startup(GdkDisplay* display, const char* startup_id)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_x11_display_broadcast_startup_message(display, "remove", "ID", startup_id, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

inline void move_to_current_desktop(GdkSurface* surface)
{
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_x11_surface_move_to_current_desktop(surface);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

} // namespace tessarine::gtk::x11

#endif
