#include "platform/gtk/x11_window.h"

#include <gdk/x11/gdkx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

namespace tessarine::gtk {

namespace {

void apply_icon(GtkWidget* widget, gpointer data)
{
    const auto* icon = static_cast<const Icon*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return;
    if (icon->rgba.size() != static_cast<size_t>(icon->width) * icon->height * 4)
        return;
    // _NET_WM_ICON: width, height, then ARGB pixels, each in a C long.
    std::vector<unsigned long> data_longs;
    data_longs.reserve(2 + icon->rgba.size() / 4);
    data_longs.push_back(static_cast<unsigned long>(icon->width));
    data_longs.push_back(static_cast<unsigned long>(icon->height));
    for (size_t i = 0; i < icon->rgba.size(); i += 4) {
        unsigned long r = icon->rgba[i], g = icon->rgba[i + 1], b = icon->rgba[i + 2], a = icon->rgba[i + 3];
        data_longs.push_back((a << 24) | (r << 16) | (g << 8) | b);
    }
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    Atom net_wm_icon = gdk_x11_get_xatom_by_name_for_display(gdk_surface_get_display(surface), "_NET_WM_ICON");
    XChangeProperty(display, gdk_x11_surface_get_xid(surface), net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(data_longs.data()), static_cast<int>(data_longs.size()));
}

struct ConfiguredSize {
    int width;
    int height;
};

void restore_configured_size(GtkWidget* widget, gpointer data)
{
    const auto* size = static_cast<const ConfiguredSize*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return;
    int scale = gdk_surface_get_scale_factor(surface);
    if (gdk_surface_get_width(surface) >= size->width && gdk_surface_get_height(surface) >= size->height)
        return;
    Display* display = gdk_x11_display_get_xdisplay(gdk_surface_get_display(surface));
    XResizeWindow(display, gdk_x11_surface_get_xid(surface), static_cast<unsigned>(size->width * scale),
        static_cast<unsigned>(size->height * scale));
}

} // namespace

void keep_configured_size(GtkWindow* window, int width, int height)
{
    g_signal_connect_data(window, "map", G_CALLBACK(restore_configured_size), new ConfiguredSize { width, height },
        +[](gpointer data, GClosure*) { delete static_cast<ConfiguredSize*>(data); }, G_CONNECT_AFTER);
}

void set_default_window_icon(GtkWindow* window, const Icon& icon)
{
    if (icon.rgba.empty())
        return;
    // The icon lives in the application context for the whole process.
    g_signal_connect_after(window, "realize", G_CALLBACK(apply_icon), const_cast<Icon*>(&icon));
}

} // namespace tessarine::gtk
