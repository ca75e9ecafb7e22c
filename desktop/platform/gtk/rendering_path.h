#pragma once

#include <webkit/webkit.h>

namespace tessarine::gtk {

// Draws the view's pages without compositing on a machine without a usable
// GPU, where WebKit's GL would run in software and show a page seconds
// late; elsewhere, or when the user has set one of WebKit's own switches,
// WebKit's default stands.
void choose_rendering_path(WebKitWebView* view);

// Before GTK starts: has GTK draw windows with cairo where the page is drawn
// without compositing and the user has not chosen a renderer. Programs the
// shell starts do not inherit the choice.
void choose_window_renderer();

} // namespace tessarine::gtk
