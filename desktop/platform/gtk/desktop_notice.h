#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace tessarine::gtk {

// A notice shown by show_desktop_notice, as the app knows it (the service's
// own ids come later, and start again when another service takes over).
using DesktopNoticeId = std::uint64_t;

// Tells the user something through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). A click on the notice
// or on its button labelled `action_label` (none when empty) calls
// `on_action`; the service closing the notice (the user dismissed it, it
// expired) calls `on_closed`, once. Both texts are plain: the body is
// escaped for a service that reads markup there. When no service answers,
// the notice goes to standard error instead. Main thread only; never waits.
DesktopNoticeId show_desktop_notice(const std::string& summary, const std::string& body, const std::string& action_label,
    std::function<void()> on_action, std::function<void()> on_closed = {});

// Withdraws the notice from the desktop, whether it is up already or still
// on its way; `on_closed` is not called for it. Nothing for a notice that
// has gone.
void close_desktop_notice(DesktopNoticeId id);

// Shows `folder` in the user's default file manager, without waiting for it
// to start; a failure goes to standard error.
void open_folder(const std::string& folder);

} // namespace tessarine::gtk
