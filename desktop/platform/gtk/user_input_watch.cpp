#include "platform/gtk/user_input_watch.h"

namespace tessarine::gtk {

namespace {

gboolean on_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer data)
{
    switch (gdk_event_get_event_type(event)) {
    case GDK_KEY_PRESS:
    case GDK_BUTTON_PRESS:
    case GDK_TOUCH_BEGIN:
        static_cast<UserInputLog*>(data)->note_press(UserInputLog::Clock::now());
        break;
    default:
        break;
    }
    return FALSE;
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
}

} // namespace tessarine::gtk
