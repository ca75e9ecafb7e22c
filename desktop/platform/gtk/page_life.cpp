#include "platform/gtk/app_scheme.h"
#include "platform/gtk/quit_triggers.h"
#include "platform/gtk/window_state.h"

namespace tessarine::gtk {

namespace {

void evaluate(WindowState& state, const std::string& script)
{
    if (state.showing_app_page)
        state.app_page_scripts.push_back(script);
    webkit_web_view_evaluate_javascript(state.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        nullptr, nullptr, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // Whatever commits now is the shell's own load, if one was pending
        // (perhaps redirected): the loads before it were cancelled.
        state->own_load.clear();
        bool app_page = is_app_page_uri(webkit_web_view_get_uri(view));
        if (!app_page || !state->first_page_parsed)
            state->app_page_scripts.clear();
        state->showing_app_page = app_page;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    if (state->start_page_again) {
        state->start_page_again = false;
        webkit_web_view_load_uri(view, state->start_page_uri.c_str());
        return;
    }
    // A load cancelled for the start page (one of the service's pages, say)
    // also finishes, before the start page has committed: its document is
    // not the one the held scripts are for.
    if (state->first_page_parsed || !state->showing_app_page)
        return;
    // The document has been parsed (so the start page's elements exist):
    // run what was held, back to back, in call order.
    state->first_page_parsed = true;
    auto held = std::move(state->held_scripts);
    state->held_scripts.clear();
    for (const auto& script : held)
        evaluate(*state, script);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return FALSE;
    // A dead web process leaves the window blank; reload what it showed and
    // write the start page's status again once it has been parsed.
    if (state->showing_app_page) {
        state->first_page_parsed = false;
        auto scripts = std::move(state->app_page_scripts);
        state->app_page_scripts.clear();
        scripts.insert(scripts.end(), state->held_scripts.begin(), state->held_scripts.end());
        state->held_scripts = std::move(scripts);
    }
    webkit_web_view_reload(view);
    return TRUE;
}

void on_prompt_response(GtkDialog* prompt, int response, gpointer data)
{
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_ACCEPT);
    webkit_script_dialog_close(dialog);
    gtk_window_destroy(GTK_WINDOW(prompt));
}

// The page's beforeunload asks whether to leave. WebKit's own prompt here
// lets the page go whichever answer is given, so the window asks instead.
// Anything but "Leave" (Escape, closing the prompt) keeps the page.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;
    auto* state = static_cast<WindowState*>(data);
    GtkWidget* prompt = gtk_message_dialog_new(state->window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "Leave this page?");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(prompt), "Changes you made may not be saved.");
    gtk_dialog_add_buttons(GTK_DIALOG(prompt), "Stay", GTK_RESPONSE_CANCEL, "Leave", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(prompt), GTK_RESPONSE_CANCEL);
    // The prompt holds the dialog, not the window's state: it may outlive both.
    g_signal_connect_data(prompt, "response", G_CALLBACK(on_prompt_response), webkit_script_dialog_ref(dialog),
        [](gpointer held, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held)); }, GConnectFlags(0));
    // Quitting needs no leave from the page, prompt or not.
    share_quit_shortcut(state->window, GTK_WINDOW(prompt));
    gtk_window_present(GTK_WINDOW(prompt));
    return TRUE;
}

} // namespace

void run_or_hold_script(WindowState& state, std::string script)
{
    if (!state.first_page_parsed) {
        state.held_scripts.push_back(std::move(script));
        return;
    }
    evaluate(state, script);
}

void show_start_page(WindowState& state)
{
    state.held_scripts.clear();
    state.app_page_scripts.clear();
    state.first_page_parsed = false;
    // Until the start page commits: the document shown now is not it.
    state.showing_app_page = false;
    state.start_page_again = false;
    state.own_load.clear();
    webkit_web_view_load_uri(state.view, state.start_page_uri.c_str());
}

void follow_page_life(WindowState& state)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state));
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state));
}

} // namespace tessarine::gtk
