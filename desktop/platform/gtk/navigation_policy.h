#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessarine::gtk {

// Keeps files dropped on the window from replacing the app with a file: page.
void guard_file_drops(GtkWindow* window, WebKitWebView* view, bool file_drop_enabled);

} // namespace tessarine::gtk
