#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// What a screen reader learns of the web view. Before GTK 4.14, which
// cannot join the web process's tree to the window's, the view is a leaf
// there: its name is the page's title, else the window's, and while the
// app's own page shows, that page's text is the view's description, each
// change a property-change event on the accessibility bus. From GTK 4.14 on
// the page's own tree is under the view, and the shell's changes to its own
// page's text are announced.
void describe_web_view(WindowState& state);

// Reads the app's own page's text again, after the shell has changed the
// page (its status text), into the description or an announcement. Nothing
// while another page shows or the first one is still loading.
void describe_page_again(WindowState& state);

} // namespace tessarine::gtk
