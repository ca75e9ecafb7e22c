#pragma once

#include <gtk/gtk.h>

namespace tessarine::gtk {

// SIGINT, SIGTERM and SIGHUP end the loop normally, so the exit path runs.
void quit_on_signals(GMainLoop* loop);

// Ctrl+Q ends the loop from the capture phase, so a page cannot swallow it.
void quit_on_shortcut(GtkWindow* window, GMainLoop* loop);

} // namespace tessarine::gtk
