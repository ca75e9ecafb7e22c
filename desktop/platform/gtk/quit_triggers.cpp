#include "platform/gtk/quit_triggers.h"

#include "base/quit_signals.h"

#include <glib-unix.h>

#include <csignal>
#include <initializer_list>

namespace tessarine::gtk {

namespace {

// The loop a window's Ctrl+Q ends, kept on the window for its dialogs. The
// loop lives as long as the process.
constexpr const char* k_quit_loop_key = "tessarine-quit-loop";

gboolean on_quit_signal(gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_CONTINUE;
}

gboolean on_quit_shortcut(GtkWidget*, GVariant*, gpointer loop)
{
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return TRUE;
}

} // namespace

void hold_quit_signals()
{
    tessarine::hold_quit_signals();
}

bool quit_on_signals(GMainLoop* loop)
{
    // GLib replaces the recording handler as each source is added, and knows
    // nothing of a signal that came before; so read the record afterwards.
    for (int signal_number : { SIGINT, SIGTERM, SIGHUP })
        g_unix_signal_add(signal_number, on_quit_signal, loop);
    return held_quit_signal() != 0;
}

void quit_on_shortcut(GtkWindow* window, GMainLoop* loop)
{
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>q"), gtk_callback_action_new(on_quit_shortcut, loop, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
    g_object_set_data(G_OBJECT(window), k_quit_loop_key, loop);
}

void share_quit_shortcut(GtkWindow* window, GtkWindow* dialog)
{
    if (auto* loop = static_cast<GMainLoop*>(g_object_get_data(G_OBJECT(window), k_quit_loop_key)))
        quit_on_shortcut(dialog, loop);
}

} // namespace tessarine::gtk
