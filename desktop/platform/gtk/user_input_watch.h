#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// Feeds the log every key and mouse-button event that reaches the window,
// before the web view sees it, and the window's loss of the keyboard;
// nothing is consumed. Into `state.user_input`; the handlers go with the state.
void watch_user_input(WindowState& state);

} // namespace tessarine::gtk
