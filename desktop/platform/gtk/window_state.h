#pragma once

#include "platform/download_pace.h"
#include "platform/gtk/signal_connection.h"
#include "platform/notice_pace.h"
#include "platform/print_pace.h"
#include "platform/user_input.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarine::gtk {

// One open window and its web view. Owned by the runtime's window table and
// touched on the main thread only.
struct WindowState {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Scripts given before the first page has been parsed would run in an
    // empty document and be lost, so they wait here, in call order.
    bool first_page_parsed = false;
    std::vector<std::string> held_scripts;
    // What was written into the start page, to write again if the web
    // process dies and the page is reloaded.
    bool showing_app_page = true;
    std::vector<std::string> app_page_scripts;
    // The URL the shell asked the view to load, let through whatever it is
    // until it commits or fails; and the last such URL, whose origin is the
    // app's own.
    std::string own_load;
    std::string service_uri;
    std::string start_page_uri;
    // A load of the shell's own failed: the start page comes back once the
    // failed load has finished.
    bool start_page_again = false;
    // The user asked to close the window, and the page has agreed (its
    // beforeunload said so).
    bool close_requested = false;
    bool page_agreed_to_close = false;
    // The user's own presses on this window.
    UserInputLog user_input;
    // How far the page may print, download and notify without the user.
    PrintPace print_pace;
    DownloadPace download_pace;
    NoticePace notice_pace;
    // The answer of the print dialog open over this window (or the last
    // one), heard only while this state lives.
    std::optional<SignalConnection> print_dialog_answer;
    // Where its size is kept for the next launch; empty: nowhere.
    std::string kept_state_file;
    // Every handler that receives this state. Declared last, so they are
    // disconnected before anything else here goes.
    std::vector<SignalConnection> connections;
};

// Evaluates the script in the page, or holds it until the first page has
// been parsed.
void run_or_hold_script(WindowState& state, std::string script);

// Loads the start page again, with nothing written into it yet; scripts
// given from now on wait until it has been parsed.
void show_start_page(WindowState& state);

// Runs held scripts once the first page is parsed, reloads the page
// (writing the start page's status again) when the web process dies, and
// puts the page's beforeunload question to the user.
void follow_page_life(WindowState& state);

} // namespace tessarine::gtk
