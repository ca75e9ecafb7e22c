#pragma once

#include "platform/gtk/window_state.h"

#include <functional>
#include <string>

namespace tessarine::gtk {

// The web view's side of the start page's life (platform/start_page_life.h):
// what the shell asks for and what the view reports go to the window's
// StartPageLife, and the steps it decides on are carried out here.

// Evaluates the script in the page, or holds it until the first page has
// been parsed.
void run_or_hold_script(WindowState& state, std::string script);

// The service ended after its handshake: the page stays with the stopped
// bar, whose button runs `restart`, or the start page says it stopped.
void show_service_stopped(WindowState& state, std::function<void()> restart);
// A new service is coming: the bar goes; the start page shows afresh unless
// a kept page stays until the new address replaces it. Scripts given from
// now on run in the start page.
void service_restarting(WindowState& state);
// The service runs: its address again when the window shows no document of
// its origin.
void return_to_service(WindowState& state);

// Loads a URL the shell asked for, whatever its scheme; its origin becomes
// the app's own. One the web view cannot show as a document fails at once.
void load_own_url(WindowState& state, std::string url);

// Runs held scripts once the first page is parsed, brings the start page
// back after a failed load of the shell's own, and reloads the page when
// the web process dies (writing the start page's status again), once: a
// second death soon after leaves the start page saying the page stopped.
void follow_start_page(WindowState& state);

} // namespace tessarine::gtk
