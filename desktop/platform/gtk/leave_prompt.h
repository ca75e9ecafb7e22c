#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// Puts the page's beforeunload question ("Leave this page?") to the user in
// a prompt of the window's own; only "Leave" lets the page go.
void ask_before_leaving(WindowState& state);

} // namespace tessarine::gtk
