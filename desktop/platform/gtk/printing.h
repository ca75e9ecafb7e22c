#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// window.print() and Ctrl+P open the GTK print dialog for the page. Ctrl+P
// always does; the page's requests go by the print pace (one dialog per page
// load without the user, none after the user closed one until a new press).
// The dialog does not hold up the event loop or the window: Ctrl+Q, the
// window's close button and a signal end the app while it is open. One
// dialog per window at a time.
void print_on_request(WindowState& state);

} // namespace tessarine::gtk
