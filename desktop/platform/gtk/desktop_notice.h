#pragma once

#include <functional>
#include <string>

namespace tessarine::gtk {

// Tells the user something through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A click on the notice
// or on its button labelled `action_label` (none when empty) calls
// `on_action`. Both texts are plain: the body is escaped for a service that
// reads markup there. When no service answers, the notice goes to standard
// error instead. Main thread only; never waits.
void show_desktop_notice(const std::string& summary, const std::string& body, const std::string& action_label,
    std::function<void()> on_action);

// Shows `folder` in the user's default file manager, without waiting for it
// to start; a failure goes to standard error.
void open_folder(const std::string& folder);

} // namespace tessarine::gtk
