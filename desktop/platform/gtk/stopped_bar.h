#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// The bar a window shows above the page it keeps once the core service has
// ended: "Tessarine's local service stopped." and a Restart button. It is
// the window's own widget, out of the page's reach. A screen reader finds it
// as an alert named by its text; Tab out of the page reaches its button.

// Makes the bar, hidden, for the window's content box (bar first).
GtkWidget* make_stopped_bar(WindowState& state);

// Shows it, running state.restart when its button is pressed; or takes it
// away (the focus, if it was on the button, goes back to the page).
void show_stopped_bar(WindowState& state);
void hide_stopped_bar(WindowState& state);

// The bar's button while the bar shows in this window; nothing otherwise.
GtkWidget* shown_restart_button(GtkWindow* window);
// Gives that button the keyboard focus; false when it would not take it.
// It takes the focus only this way, from the page's ends, never by the
// window's own round of its widgets.
bool focus_restart_button(GtkWidget* button);

} // namespace tessarine::gtk
