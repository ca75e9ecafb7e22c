#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <string>

namespace tessarine::gtk {

// The shell's own notices over the page: widgets of the window laid over the
// web view, so the page can neither draw them nor cover or remove them.
// Each shows for a few seconds (longer while the pointer rests on it); a
// new notice of the same place replaces the one there.

// Puts the web view in an overlay that carries the notices, and returns the
// overlay, to be the window's content in the view's place.
GtkWidget* overlay_for_notices(WebKitWebView* view);

// At the top of the page: the page went full screen, and how to leave.
void show_full_screen_notice(WebKitWebView* view);

// At the bottom of the page: a finished download. With `button_label`, a
// button that calls `on_button` (and closes the notice). Nothing when the
// view is not in an overlay.
void show_download_notice(WebKitWebView* view, const std::string& text, const std::string& button_label,
    std::function<void()> on_button);

} // namespace tessarine::gtk
