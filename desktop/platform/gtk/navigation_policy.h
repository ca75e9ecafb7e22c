#pragma once

#include "platform/gtk/window_state.h"

#include <string>

namespace tessarine::gtk {

// Keeps window `main` on the app: what the user clicked outside the
// service's origin goes to the desktop's default handler (web and mail
// addresses only, one for each press), what the page did on its own never
// leaves, new windows for the service's own pages load in the window, files
// dropped on the page reach it but never replace it, and a load the shell
// asked for that fails leaves the start page with the failure text.
// With file drops disabled the window takes every dropped file itself.
void guard_navigation(WindowState& state, bool file_drop_enabled);

} // namespace tessarine::gtk
