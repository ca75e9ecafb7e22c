#pragma once

#include <string>

namespace tessarine::gtk {

// Tells the user something through the desktop's notification service
// (org.freedesktop.Notifications on the session bus), with an "Open Folder"
// action that shows `folder` in the default file manager. When no service
// answers, the notice goes to standard error instead. Main thread only;
// never waits.
void show_desktop_notice(const std::string& summary, const std::string& body, const std::string& folder);

} // namespace tessarine::gtk
