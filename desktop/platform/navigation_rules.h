#pragma once

// Where the app's window may go. The service's page stays in window `main`;
// what lies outside its origin belongs to the desktop (the user's browser,
// mail program, ...), and files dropped on the window never replace the app.
// Plain functions of URLs: the GTK component asks them at the web view's
// decision points. The shell's own loads (the start page, the handshake's
// URL, a reload after a crash) are let through before any of them is asked.

#include <string_view>

namespace tessarine {

// The scheme of the application's own pages ("tessarine://localhost/...").
inline constexpr std::string_view k_app_scheme = "tessarine";

enum class NavigationOutcome {
    Load,          // the web view goes there
    Stop,          // nothing happens, the window stays as it is
    OpenOnDesktop, // the desktop's default handler gets the URL; the window stays
};

// A navigation of any frame, before anything is fetched (the web view does
// not say here whether the main frame or an embedded one navigates).
// file: stops (a dropped file, a link to a local file); schemes the web view
// shows load, to be judged again when a main-frame document arrives; every
// other scheme (mailto:, tel:, ...) goes to the desktop, since no frame could
// show it anyway.
NavigationOutcome judge_navigation_request(std::string_view uri);

// A request for a new window: window.open, target=_blank, a middle-click.
// http, https and mailto go to the desktop; the rest stop.
NavigationOutcome judge_new_window_request(std::string_view uri);

// A document for the main frame has arrived from `uri` (after redirects).
// `service_uri` is the URL the shell loaded, empty before the handshake.
// Within the service's origin and the app's own pages: load; http(s)
// elsewhere: the desktop; anything else: stop.
NavigationOutcome judge_main_document(std::string_view uri, std::string_view service_uri);

// Same scheme, host and port (blob: URLs by the URL inside them). URLs
// whose origin is opaque (file:, data:, mailto:, ...) match nothing.
bool same_origin(std::string_view a, std::string_view b);

// The same URL once both are serialised (WebKit hands back what it was
// given in its own serialisation).
bool same_url(std::string_view a, std::string_view b);

} // namespace tessarine
