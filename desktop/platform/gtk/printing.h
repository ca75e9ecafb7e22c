#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

namespace tessarine::gtk {

// window.print() and Ctrl+P open the GTK print dialog for the page. The
// dialog does not hold up the event loop: the app still quits at once on
// Ctrl+Q or a signal while it is open. One dialog per window at a time.
void print_on_request(GtkWindow* window, WebKitWebView* view);

} // namespace tessarine::gtk
