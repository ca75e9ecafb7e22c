#pragma once

#include "platform/full_screen_gate.h"
#include "platform/gtk/signal_connection.h"
#include "platform/kept_window_state.h"
#include "platform/notice_pace.h"
#include "platform/press_pace.h"
#include "platform/start_page_life.h"
#include "platform/user_input.h"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::gtk {

// Cancels, then lets go.
struct CancelAndRelease {
    void operator()(GCancellable* cancellable) const
    {
        g_cancellable_cancel(cancellable);
        g_object_unref(cancellable);
    }
};

// One open window and its web view. Owned by the runtime's window table and
// touched on the main thread only.
struct WindowState {
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Held scripts, what the start page says and the shell's own loads,
    // decided in plain code and carried out by gtk/start_page.
    StartPageLife start_page;
    std::string start_page_uri;
    // The bar above the page that says the service stopped (gtk/stopped_bar),
    // its Restart button, and what that button runs while the bar shows.
    GtkWidget* stopped_bar = nullptr;
    GtkWidget* restart_button = nullptr;
    std::function<void()> restart;
    // The user asked to close the window, and the page has agreed (its
    // beforeunload said so).
    bool close_requested = false;
    bool page_agreed_to_close = false;
    // The user's own presses on this window.
    UserInputLog user_input;
    // How far the page may print, download and notify without the user.
    PressPace print_pace;
    PressPace download_pace;
    NoticePace notice_pace;
    // Whether the page may go full screen: right after a press in its main frame.
    FullScreenGate full_screen;
    // The answer of the print dialog open over this window (or the last
    // one), heard only while this state lives.
    std::optional<SignalConnection> print_dialog_answer;
    // The answer of the open "Leave this page?" prompt, likewise: its
    // handler (GTK 4.8), or what its answer checks first (GTK 4.10 on), cancelled
    // when this goes, which closes the prompt.
    std::optional<SignalConnection> leave_prompt_answer;
    std::unique_ptr<GCancellable, CancelAndRelease> leave_prompt;
    // Where its size is kept for the next launch; empty: nowhere.
    std::string kept_state_file;
    // Which of its sizes the user chose; shared with the fit to the screen,
    // which lives as long as the window does.
    std::shared_ptr<KeptSizeChoice> kept_size;
    // Every handler that receives this state. Declared last, so they are
    // disconnected before anything else here goes.
    std::vector<SignalConnection> connections;
};

} // namespace tessarine::gtk
