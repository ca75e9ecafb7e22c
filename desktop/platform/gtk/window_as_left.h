#pragma once

#include "config/app_context.h"
#include "platform/gtk/window_state.h"

#include <string>

namespace tessarine::gtk {

// Opens the window at the size and maximised state the user left it in at
// the last launch (the configured size the first time), fitted to its
// monitor, and sets its minimum size. What was left is kept in the app's
// state folder, already checked to be the user's alone; with none (empty),
// nothing is kept.
void open_as_left(WindowState& state, const WindowConfig& config, const std::string& state_directory);

// Keeps the window's size and maximised state for the next launch.
void keep_as_left(const WindowState& state);

} // namespace tessarine::gtk
