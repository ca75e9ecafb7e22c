#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// What a screen reader learns of the web view through the window's own
// accessibility tree, the only part of the window it can read here (GTK
// 4.8 cannot join the web process's tree to it): the view's name is the
// page's title, else the window's; while the app's own page shows, that
// page's text is the view's description. Each change reaches the
// accessibility bus as a property-change event.
void describe_web_view(WindowState& state);

// Reads the app's own page's text into the description again, after the
// shell has changed the page (its status text). Nothing while another page
// shows or the first one is still loading.
void describe_page_again(WindowState& state);

} // namespace tessarine::gtk
