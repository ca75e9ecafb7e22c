#pragma once

#include "platform/user_input.h"

#include <gtk/gtk.h>

namespace tessarine::gtk {

// Feeds the log every key and mouse-button event that reaches the window,
// before the web view sees it, and the window's loss of the keyboard;
// nothing is consumed. The log must outlive the window.
void watch_user_input(GtkWindow* window, UserInputLog& log);

} // namespace tessarine::gtk
