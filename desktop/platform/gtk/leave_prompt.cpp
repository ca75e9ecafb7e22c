#include "platform/gtk/leave_prompt.h"

#include "platform/gtk/owned_data.h"
#include "platform/gtk/quit_triggers.h"

#include <memory>

namespace tessarine::gtk {

namespace {

constexpr const char* k_question = "Leave this page?";
constexpr const char* k_detail = "Changes you made may not be saved.";

// The user chose to stay: the close they asked for is over, and the page's
// own window.close() later must not pass for their answer.
void note_answer(WindowState& state, bool leave)
{
    if (!leave)
        state.close_requested = false;
}

#if GTK_CHECK_VERSION(4, 10, 0)

constexpr const char* const k_buttons[] = { "Stay", "Leave", nullptr };
constexpr int k_stay = 0;
constexpr int k_leave = 1;

// What the prompt's answer reaches. The state is touched only while the
// cancellable it holds is not cancelled: the state cancels it when it goes.
struct PendingAnswer {
    PendingAnswer(WebKitScriptDialog* asked, GCancellable* closed_with, WindowState* window_state)
        : dialog(webkit_script_dialog_ref(asked))
        , cancellable(G_CANCELLABLE(g_object_ref(closed_with)))
        , state(window_state)
    {
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;
    ~PendingAnswer()
    {
        webkit_script_dialog_unref(dialog);
        g_object_unref(cancellable);
    }

    WebKitScriptDialog* dialog;
    GCancellable* cancellable;
    WindowState* state;
};

void on_chosen(GObject* source, GAsyncResult* result, gpointer data)
{
    auto pending = UserData<PendingAnswer>::take(data);
    const int choice = gtk_alert_dialog_choose_finish(GTK_ALERT_DIALOG(source), result, nullptr);
    const bool leave = choice == k_leave;
    if (!g_cancellable_is_cancelled(pending->cancellable)) {
        note_answer(*pending->state, leave);
        // Answered: the prompt is not held for longer.
        pending->state->leave_prompt.reset();
        webkit_script_dialog_confirm_set_confirmed(pending->dialog, leave);
        webkit_script_dialog_close(pending->dialog);
    }
}

// The prompt's own window, which GTK makes and shows for it: the one
// toplevel that is new since `before`.
GtkWindow* new_toplevel(GList* before)
{
    GtkWindow* found = nullptr;
    GList* now = gtk_window_list_toplevels();
    for (GList* item = now; item; item = item->next)
        if (!g_list_find(before, item->data))
            found = GTK_WINDOW(item->data);
    g_list_free(now);
    return found;
}

void show_prompt(WindowState& state, WebKitScriptDialog* dialog)
{
    GtkAlertDialog* prompt = gtk_alert_dialog_new("%s", k_question);
    gtk_alert_dialog_set_detail(prompt, k_detail);
    gtk_alert_dialog_set_buttons(prompt, k_buttons);
    gtk_alert_dialog_set_cancel_button(prompt, k_stay);
    gtk_alert_dialog_set_default_button(prompt, k_stay);
    gtk_alert_dialog_set_modal(prompt, TRUE);
    // Cancelled (the prompt closed unanswered) when the window's state goes.
    state.leave_prompt.reset(g_cancellable_new());
    auto pending = std::make_unique<PendingAnswer>(dialog, state.leave_prompt.get(), &state);
    GList* before = gtk_window_list_toplevels();
    gtk_alert_dialog_choose(prompt, state.window, state.leave_prompt.get(), on_chosen,
        UserData<PendingAnswer>::give(std::move(pending)));
    // Quitting needs no leave from the page, prompt or not.
    if (GtkWindow* window = new_toplevel(before))
        share_quit_shortcut(state.window, window);
    g_list_free(before);
    g_object_unref(prompt);
}

#else

void on_prompt_response(GtkDialog* prompt, int response, gpointer data)
{
    auto* dialog = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_ACCEPT);
    webkit_script_dialog_close(dialog);
    gtk_window_destroy(GTK_WINDOW(prompt));
}

void on_answer(GtkDialog*, int response, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    note_answer(*state, response == GTK_RESPONSE_ACCEPT);
    // Answered: the prompt is not held for longer (the emission holds it).
    state->leave_prompt_answer.reset();
}

// GTK before 4.10 has no GtkAlertDialog.
void show_prompt(WindowState& state, WebKitScriptDialog* dialog)
{
    GtkWidget* prompt = gtk_message_dialog_new(state.window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", k_question);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(prompt), "%s", k_detail);
    gtk_dialog_add_buttons(GTK_DIALOG(prompt), "Stay", GTK_RESPONSE_CANCEL, "Leave", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(prompt), GTK_RESPONSE_CANCEL);
    // Heard only while the window's state lives, and only once. Connected
    // first: the handler below destroys the prompt.
    state.leave_prompt_answer.emplace(prompt, g_signal_connect(prompt, "response", G_CALLBACK(on_answer), &state));
    // The prompt holds the dialog, not the window's state: it may outlive both.
    g_signal_connect_data(prompt, "response", G_CALLBACK(on_prompt_response), webkit_script_dialog_ref(dialog),
        [](gpointer held, GClosure*) { webkit_script_dialog_unref(static_cast<WebKitScriptDialog*>(held)); }, GConnectFlags(0));
    // Quitting needs no leave from the page, prompt or not.
    share_quit_shortcut(state.window, GTK_WINDOW(prompt));
    gtk_window_present(GTK_WINDOW(prompt));
}

#endif

// The page's beforeunload asks whether to leave. WebKit's own prompt here
// lets the page go whichever answer is given, so the window asks instead.
// Anything but "Leave" (Escape, closing the prompt) keeps the page.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data)
{
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
        return FALSE;
    show_prompt(*static_cast<WindowState*>(data), dialog);
    return TRUE;
}

} // namespace

void ask_before_leaving(WindowState& state)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "script-dialog", G_CALLBACK(on_script_dialog), &state));
}

} // namespace tessarine::gtk
