#include "platform/gtk/x11_window.h"

#include "platform/gtk/gdk_x11.h"
#include "platform/gtk/owned_data.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <optional>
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
    Display* display = x11::display_of(gdk_surface_get_display(surface));
    Atom net_wm_icon = XInternAtom(display, "_NET_WM_ICON", False);
    XChangeProperty(display, x11::window_of(surface), net_wm_icon, XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(data_longs.data()), static_cast<int>(data_longs.size()));
}

// What the window should be, until the window manager has framed it.
struct FramedFit {
    GtkWindow* window;
    GtkWidget* sized;
    WindowSize wanted;
    WindowSize minimum;
    bool maximized_at_start = false;
    std::shared_ptr<KeptSizeChoice> choice;
    GdkDisplay* display = nullptr;
    Atom frame_extents_atom = None;
    gulong xevent_handler = 0;
    // Framed, and asked for the fitted size (device pixels): its minimum
    // waits until GTK has that size, or GTK, laying the window out for the
    // new minimum at the size it had, would undo the fit.
    bool framed = false;
    std::optional<WindowSize> pending_minimum;
    int asked_width = 0, asked_height = 0;

    ~FramedFit()
    {
        if (xevent_handler)
            g_signal_handler_disconnect(display, xevent_handler);
    }
};

constexpr const char* k_framed_fit_key = "tessarine-framed-fit";

// A usual title bar and border, in device pixels: openbox's and most other
// window managers' frames are within it. The real frame replaces it once known.
constexpr FrameExtents k_frame_guess { 4, 4, 32, 8 };

std::optional<FrameExtents> frame_extents(GdkSurface* surface, Atom frame_extents_atom)
{
    GdkDisplay* display = gdk_surface_get_display(surface);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    int status = 0;
    {
        x11::ErrorTrap trap(display);
        status = XGetWindowProperty(x11::display_of(display), x11::window_of(surface), frame_extents_atom, 0, 4, False,
            XA_CARDINAL, &type, &format, &count, &remaining, &data);
    }
    std::optional<FrameExtents> extents;
    if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
        const auto* values = reinterpret_cast<const long*>(data);
        extents = FrameExtents { int(values[0]), int(values[1]), int(values[2]), int(values[3]) };
    }
    if (data)
        XFree(data);
    return extents;
}

// The monitor GDK places the surface on; before the window manager has placed
// it, the one at its initial position.
GdkMonitor* monitor_of(GdkSurface* surface)
{
    GdkDisplay* display = gdk_surface_get_display(surface);
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_surface(display, surface))
        return monitor;
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0)
        return nullptr;
    // The list holds its monitors: this reference is not the only one.
    auto* first = GDK_MONITOR(g_list_model_get_item(monitors, 0));
    g_object_unref(first);
    return first;
}

// The work area of the surface's monitor, in logical pixels.
std::optional<GdkRectangle> work_area_of(GdkSurface* surface)
{
    GdkMonitor* monitor = monitor_of(surface);
    if (!monitor || !GDK_IS_X11_MONITOR(monitor))
        return std::nullopt;
    GdkRectangle area = x11::work_area(monitor);
    if (area.width <= 0 || area.height <= 0)
        return std::nullopt;
    return area;
}

FittedSize fitted_into(const FramedFit& fit, const GdkRectangle& area, FrameExtents frame, int scale)
{
    return fit_window(fit.wanted, fit.minimum, room_inside({ area.width, area.height }, frame, scale));
}

void apply_minimum(const FramedFit& fit, WindowSize minimum)
{
    gtk_widget_set_size_request(fit.sized, minimum.width > 0 ? minimum.width : -1, minimum.height > 0 ? minimum.height : -1);
}

// After realize, before the window is mapped: GTK takes its first size from
// the default size when it maps the window.
void fit_before_map(GtkWidget* widget, gpointer data)
{
    const auto* fit = static_cast<const FramedFit*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (!surface || !GDK_IS_X11_SURFACE(surface))
        return;
    auto area = work_area_of(surface);
    if (!area)
        return;
    FittedSize fitted = fitted_into(*fit, *area, k_frame_guess, gdk_surface_get_scale_factor(surface));
    fit->choice->fitted(fitted.size);
    apply_minimum(*fit, fitted.minimum);
    gtk_window_set_default_size(fit->window, fitted.size.width, fitted.size.height);
}

// Once framed: the real frame replaces the guess, and a window whose frame
// would still leave the work area is resized and moved into it.
void fit_framed(FramedFit& fit, GdkSurface* surface, FrameExtents frame)
{
    // A window opened maximised may not know it yet: the window manager
    // tells the frame before the state.
    if (fit.maximized_at_start || gtk_window_is_maximized(fit.window) || gtk_window_is_fullscreen(fit.window))
        return;
    auto area = work_area_of(surface);
    if (!area)
        return;
    const int scale = gdk_surface_get_scale_factor(surface);
    FittedSize fitted = fitted_into(fit, *area, frame, scale);
    fit.choice->fitted(fitted.size);
    Display* display = x11::display_of(gdk_surface_get_display(surface));
    Window xid = x11::window_of(surface);
    // Asked even when the window has that size already: GTK may not know
    // its own size yet, and the window manager answers a request that
    // changes nothing with a ConfigureNotify all the same. Should it grant
    // another size, the minimum of the guessed frame stays, which fits too.
    fit.pending_minimum = fitted.minimum;
    fit.asked_width = fitted.size.width * scale;
    fit.asked_height = fitted.size.height * scale;
    XResizeWindow(display, xid, static_cast<unsigned>(fit.asked_width), static_cast<unsigned>(fit.asked_height));

    // Where the window manager put the frame, in device pixels; a frame
    // that reaches past the work area is moved into it.
    Window child = None;
    int x = 0, y = 0;
    if (!XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child))
        return;
    const int left = area->x * scale, top = area->y * scale;
    const int right = (area->x + area->width) * scale, bottom = (area->y + area->height) * scale;
    const int outer_left = x - frame.left, outer_top = y - frame.top;
    const int outer_width = frame.left + fitted.size.width * scale + frame.right;
    const int outer_height = frame.top + fitted.size.height * scale + frame.bottom;
    if (outer_left >= left && outer_top >= top && outer_left + outer_width <= right && outer_top + outer_height <= bottom)
        return;
    // A configure request's position is the frame's for the default
    // (north-west) gravity.
    XMoveWindow(display, xid, std::max(left, std::min(outer_left, right - outer_width)),
        std::max(top, std::min(outer_top, bottom - outer_height)));
}

void stop_watching(FramedFit& fit)
{
    g_signal_handler_disconnect(fit.display, fit.xevent_handler);
    fit.xevent_handler = 0;
}

gboolean on_xevent(GdkX11Display*, gpointer xevent_data, gpointer data)
{
    auto* fit = static_cast<FramedFit*>(data);
    const auto* xevent = static_cast<const XEvent*>(xevent_data);
    if (xevent->type != PropertyNotify && xevent->type != ConfigureNotify)
        return FALSE;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(fit->window));
    if (!surface || !GDK_IS_X11_SURFACE(surface) || xevent->xany.window != x11::window_of(surface))
        return FALSE;

    if (!fit->framed) {
        if (xevent->type != PropertyNotify || xevent->xproperty.state != PropertyNewValue
            || xevent->xproperty.atom != fit->frame_extents_atom)
            return FALSE;
        auto frame = frame_extents(surface, fit->frame_extents_atom);
        if (!frame)
            return FALSE;
        // Once: later changes of the frame (a maximised window loses its
        // borders) are the window manager's business.
        fit->framed = true;
        fit_framed(*fit, surface, *frame);
        if (!fit->pending_minimum)
            stop_watching(*fit);
        return FALSE;
    }

    // GTK takes in the size right after this handler, before it next lays
    // the window out for the new minimum.
    if (xevent->type == ConfigureNotify && fit->pending_minimum && xevent->xconfigure.width == fit->asked_width
        && xevent->xconfigure.height == fit->asked_height) {
        apply_minimum(*fit, *fit->pending_minimum);
        fit->pending_minimum.reset();
        stop_watching(*fit);
    }
    return FALSE;
}

} // namespace

void fit_to_work_area(GtkWindow* window, GtkWidget* sized, WindowSize wanted, WindowSize minimum, bool maximized,
    std::shared_ptr<KeptSizeChoice> choice)
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
    if (!GDK_IS_X11_DISPLAY(display))
        return;
    // Owned by the window: it goes with the window, and the display's
    // handler with it.
    FramedFit* fit = attach_owned(window, k_framed_fit_key,
        std::make_unique<FramedFit>(window, sized, wanted, minimum, maximized, std::move(choice), display,
            XInternAtom(x11::display_of(display), "_NET_FRAME_EXTENTS", False)));
    g_signal_connect_after(window, "realize", G_CALLBACK(fit_before_map), fit);
    fit->xevent_handler = g_signal_connect(display, "xevent", G_CALLBACK(on_xevent), fit);
}

void set_default_window_icon(GtkWindow* window, const Icon& icon)
{
    if (icon.rgba.empty())
        return;
    // The icon lives in the application context for the whole process.
    g_signal_connect_after(window, "realize", G_CALLBACK(apply_icon), const_cast<Icon*>(&icon));
}

} // namespace tessarine::gtk
