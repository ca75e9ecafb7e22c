#include "platform/gtk/leave_prompt.h"

#include "platform/gtk/quit_triggers.h"

namespace tessarine::gtk {

namespace {

void on_prompt_response(GtkDialog* prompt, int response, gpointer data)
{
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_ACCEPT);
    webkit_script_dialog_close(dialog);
    gtk_window_destroy(GTK_WINDOW(prompt));
}

// The user chose to stay: the close they asked for is over, and the page's
// own window.close() later must not pass for their answer.
void on_answer(GtkDialog*, int response, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (response != GTK_RESPONSE_ACCEPT)
        state->close_requested = false;
    // Answered: the prompt is not held for longer (the emission holds it).
    state->leave_prompt_answer.reset();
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
    // Heard only while the window's state lives, and only once. Connected
    // first: the handler below destroys the prompt.
    state->leave_prompt_answer.emplace(prompt, g_signal_connect(prompt, "response", G_CALLBACK(on_answer), state));
    // The prompt holds the dialog, not the window's state: it may outlive both.
    g_signal_connect_data(prompt, "response", G_CALLBACK(on_prompt_response), webkit_script_dialog_ref(dialog),
        [](gpointer held, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held)); }, GConnectFlags(0));
    // Quitting needs no leave from the page, prompt or not.
    share_quit_shortcut(state->window, GTK_WINDOW(prompt));
    gtk_window_present(GTK_WINDOW(prompt));
    return TRUE;
}

} // namespace

void ask_before_leaving(WindowState& state)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state));
}

} // namespace tessarine::gtk
