#pragma once

#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

// The page goes full screen only right after the user's own press in its
// main frame (the full-screen gate), never for a frame of another site;
// when it does, the window says so over the page and how to leave (Esc,
// which WebKit itself handles).
void guard_full_screen(WindowState& state);

} // namespace tessarine::gtk
