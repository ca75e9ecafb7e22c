#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// Keeps the keyboard focus in the page, which is all there is to focus in
// the window: Tab past the page's last control goes on to its first,
// Shift+Tab before its first to its last (by way of the stopped bar's
// Restart while that bar shows), and the focus never lands on a widget
// nobody can see.

// The type of the window's web view: a WebKitWebView that answers for the
// page when the page's own focus order runs out. Make the view with it.
GType page_view_get_type();

// Call before the window is shown, on a view of that type.
void keep_focus_in_page(WindowState& state);

} // namespace tessarine::gtk
