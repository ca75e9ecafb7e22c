#include "platform/gtk/stopped_bar.h"

#include "loading/status_text.h"

#include <string>

namespace tessarine::gtk {

namespace {

// Kept on the window, so the focus rules find the button from the window
// alone; the window owns the button, so it never outlives it.
constexpr const char* k_restart_button_key = "tessarine-restart-button";

void on_restart_clicked(GtkButton*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    // A copy: restarting takes the bar away, which drops the stored one.
    if (std::function<void()> restart = state->restart)
        restart();
}

// Out of the window's own focus chain again once it has lost the focus.
void on_restart_focus_left(GtkEventControllerFocus* controller, gpointer)
{
    gtk_widget_set_focusable(gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller)), FALSE);
}

} // namespace

GtkWidget* make_stopped_bar(WindowState& state)
{
    const std::string text(k_core_stopped_bar);
    const std::string button_text(k_restart_button);
    // An alert, named by its text, is what a screen reader speaks when it
    // appears; GTK 4.8 has no other way to announce it.
    GtkWidget* bar = GTK_WIDGET(g_object_new(GTK_TYPE_BOX, "orientation", GTK_ORIENTATION_HORIZONTAL, "spacing", 12,
        "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
    gtk_accessible_update_property(GTK_ACCESSIBLE(bar), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
    gtk_widget_set_margin_start(bar, 12);
    gtk_widget_set_margin_end(bar, 12);
    gtk_widget_set_margin_top(bar, 6);
    gtk_widget_set_margin_bottom(bar, 6);

    GtkWidget* label = gtk_label_new(text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    gtk_widget_set_hexpand(label, TRUE);
    gtk_box_append(GTK_BOX(bar), label);

    GtkWidget* button = gtk_button_new_with_label(button_text.c_str());
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    gtk_widget_set_focusable(button, FALSE); // see focus_restart_button
    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "leave", G_CALLBACK(on_restart_focus_left), nullptr);
    gtk_widget_add_controller(button, focus);
    gtk_box_append(GTK_BOX(bar), button);

    gtk_widget_set_visible(bar, FALSE);
    state.stopped_bar = bar;
    state.restart_button = button;
    state.connections.emplace_back(button, g_signal_connect(button, "clicked", G_CALLBACK(on_restart_clicked), &state));
    g_object_set_data(G_OBJECT(state.window), k_restart_button_key, button);
    return bar;
}

void show_stopped_bar(WindowState& state)
{
    if (!state.stopped_bar || gtk_widget_get_visible(state.stopped_bar))
        return;
    gtk_widget_set_visible(state.stopped_bar, TRUE);
#if GTK_CHECK_VERSION(4, 14, 0)
    const std::string text(k_core_stopped_bar);
    gtk_accessible_announce(GTK_ACCESSIBLE(state.stopped_bar), text.c_str(), GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_HIGH);
#endif
}

void hide_stopped_bar(WindowState& state)
{
    // Holds the app (and so the component that holds this state): let go.
    state.restart = nullptr;
    if (!state.stopped_bar || !gtk_widget_get_visible(state.stopped_bar))
        return;
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(state.window));
    bool had_focus = focus && (focus == state.stopped_bar || gtk_widget_is_ancestor(focus, state.stopped_bar));
    gtk_widget_set_visible(state.stopped_bar, FALSE);
    if (had_focus)
        gtk_widget_grab_focus(GTK_WIDGET(state.view));
}

bool focus_restart_button(GtkWidget* button)
{
    gtk_widget_set_focusable(button, TRUE);
    if (gtk_widget_grab_focus(button))
        return true;
    gtk_widget_set_focusable(button, FALSE);
    return false;
}

GtkWidget* shown_restart_button(GtkWindow* window)
{
    auto* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), k_restart_button_key));
    return button && gtk_widget_is_visible(button) ? button : nullptr;
}

} // namespace tessarine::gtk
