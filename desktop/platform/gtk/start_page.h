#pragma once

#include "platform/gtk/window_state.h"

#include <string>

namespace tessarine::gtk {

// The web view's side of the start page's life (platform/start_page_life.h):
// what the shell asks for and what the view reports go to the window's
// StartPageLife, and the steps it decides on are carried out here.

// Evaluates the script in the page, or holds it until the first page has
// been parsed.
void run_or_hold_script(WindowState& state, std::string script);

// Loads the start page again, with nothing written into it yet; scripts
// given from now on wait until it has been parsed.
void show_start_page(WindowState& state);

// Loads a URL the shell asked for, whatever its scheme; its origin becomes
// the app's own. One the web view cannot show as a document fails at once.
void load_own_url(WindowState& state, std::string url);

// Brings back a page given up on because its web process kept dying;
// nothing when there is none.
void reload_stopped_page(WindowState& state);

// Runs held scripts once the first page is parsed, brings the start page
// back after a failed load of the shell's own, and reloads the page when
// the web process dies (writing the start page's status again), once: a
// second death soon after leaves the start page saying the page stopped.
void follow_start_page(WindowState& state);

} // namespace tessarine::gtk
