#pragma once

#include "platform/user_input.h"

#include <gtk/gtk.h>

namespace tessarine::gtk {

// Records every key and mouse-button press that reaches the window, before
// the web view sees it; nothing is consumed. The log must outlive the window.
void watch_user_input(GtkWindow* window, UserInputLog& log);

} // namespace tessarine::gtk
