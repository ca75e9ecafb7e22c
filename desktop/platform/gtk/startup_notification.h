#pragma once

#include <string>

namespace tessarine::gtk {

// Ends the desktop's startup-notification sequence with this id. On X11 that
// is the "remove" message on the root window, which a launch that handed over
// to the running instance never sends itself: it ends before it opens the
// display. Elsewhere nothing: on Wayland presenting with the token is the end.
// Main thread only.
void end_startup_notification(const std::string& startup_id);

} // namespace tessarine::gtk
