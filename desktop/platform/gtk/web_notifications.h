#pragma once

#include "platform/gtk/window_state.h"

#include <string>

namespace tessarine::gtk {

// Grants desktop notifications to the origin of `url`, the service's page
// that the shell itself loads; call before loading it. Only origins granted
// this way may notify.
void grant_notifications_to(WebKitWebView* view, const std::string& url);

// Answers the view's notification permission requests (granted origins
// only: a page or frame the service did not serve never reaches the
// desktop) and shows its notifications through the desktop's notification
// service, at most NoticePace::k_burst at once and then one a second, the
// rest dropped; a click on one is passed to the page and brings up its
// window.
void show_web_notifications(WindowState& state);

} // namespace tessarine::gtk
