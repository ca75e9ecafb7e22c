#include "platform/gtk/user_input_watch.h"

namespace tessarine::gtk {

namespace {

gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data)
{
    auto* log = static_cast<UserInputLog*>(data);
    switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
        log->key_down(gdk_key_event_get_keycode(event), gdk_key_event_get_keyval(event), UserInputLog::Clock::now());
        break;
    case GDK_KEY_RELEASE:
        log->key_up(gdk_key_event_get_keycode(event));
        break;
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        log->note_press(UserInputLog::Clock::now());
        break;
    default:
        break;
    }
    return FALSE;
}

// A key released while another window has the keyboard never reaches this
// one: nothing counts as held once the window is no longer active.
void on_active_changed(GObject* window, GParamSpec*, gpointer data)
{
    if (!gtk_window_is_active(GTK_WINDOW(window)))
        static_cast<UserInputLog*>(data)->focus_lost();
}

} // namespace

void watch_user_input(GtkWindow* window, UserInputLog& log)
{
    // A legacy controller in the capture phase sees every event first and,
    // returning FALSE, passes it on untouched: a gesture here could claim
    // the page's own clicks.
    GtkEventController* watch = gtk_event_controller_legacy_new();
    gtk_event_controller_set_propagation_phase(watch, GTK_PHASE_CAPTURE);
    g_signal_connect(watch, "event", G_CALLBACK(on_event), &log);
    gtk_widget_add_controller(GTK_WIDGET(window), watch);
    // Not held in the window's state: a reference to the window there would
    // keep it from being disposed, and so from freeing that state.
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), &log);
}

} // namespace tessarine::gtk
