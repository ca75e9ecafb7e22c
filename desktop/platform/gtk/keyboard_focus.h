#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// Keeps the keyboard focus in the page, which is all there is to focus in
// the window: Tab past the page's last control goes on to its first,
// Shift+Tab before its first to its last, and the focus never lands on a
// widget nobody can see. Call before the window is shown.
void keep_focus_in_page(WindowState& state);

} // namespace tessarine::gtk
