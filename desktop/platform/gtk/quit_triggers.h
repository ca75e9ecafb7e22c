#pragma once

#include <gtk/gtk.h>

namespace tessarine::gtk {

// Until the loop takes them over, SIGINT, SIGTERM and SIGHUP are only
// recorded, so one that comes during start-up cannot end the process past
// its exit path. The handler is reset to the default in every program the
// process starts, and no signal is blocked, so children start as usual.
void hold_quit_signals();

// SIGINT, SIGTERM and SIGHUP end the loop normally, so the exit path runs.
// Returns whether one of them arrived while they were held: the caller then
// quits at once instead of running the loop.
[[nodiscard]] bool quit_on_signals(GMainLoop* loop);

// Ctrl+Q ends the loop from the capture phase, so a page cannot swallow it.
void quit_on_shortcut(GtkWindow* window, GMainLoop* loop);

// A dialog of the window (a print dialog, the page's "Leave this page?"
// prompt) takes the keyboard from it; Ctrl+Q there ends the loop all the same.
void share_quit_shortcut(GtkWindow* window, GtkWindow* dialog);

} // namespace tessarine::gtk
