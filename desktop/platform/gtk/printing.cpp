#include "platform/gtk/printing.h"

#include "platform/download_names.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/quit_triggers.h"

#include <gtk/gtkunixprint.h>

namespace tessarine::gtk {

namespace {

constexpr const char* k_open_dialog = "tessarine-print-dialog";
constexpr const char* k_last_job = "tessarine-print-job";
constexpr const char* k_dialog_operation = "tessarine-print-operation";

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer)
{
    g_printerr("Printing failed: %s\n", error ? error->message : "unknown error");
}

void on_dialog_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    // Printed or not, the user has closed it: the page asks again only
    // after a new press.
    state->print_pace.user_declined(state->user_input);
    auto* operation = static_cast<WebKitPrintOperation*>(g_object_get_data(G_OBJECT(dialog), k_dialog_operation));
    if (response == GTK_RESPONSE_OK && operation) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
        g_object_unref(settings);
        // The job runs on after the dialog has gone; its window keeps it
        // until the next job or its own end.
        g_object_set_data_full(G_OBJECT(state->window), k_last_job, g_object_ref(operation), g_object_unref);
        g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
        webkit_print_operation_print(operation);
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
    // The connection holds a reference that would keep the dialog from
    // going; the emission holds its own until this returns.
    state->print_dialog_answer.reset();
}

void on_dialog_destroy(GtkWidget*, gpointer window)
{
    g_object_set_data(G_OBJECT(window), k_open_dialog, nullptr);
}

GtkWindow* open_dialog(const WindowState& state)
{
    return static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(state.window), k_open_dialog));
}

// "Print to File" offers the user's Documents folder (home without one),
// not the working directory, which is "/" when started from a menu; the
// file is named after the page.
GObjectPtr<GtkPrintSettings> settings_for(const WindowState& state, WebKitPrintOperation* operation)
{
    GtkPrintSettings* given = webkit_print_operation_get_print_settings(operation);
    auto settings = given ? GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_copy(given))
                          : GObjectPtr<GtkPrintSettings>::adopt(gtk_print_settings_new());
    if (!gtk_print_settings_get(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI)) {
        const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
        const char* title = webkit_web_view_get_title(state.view);
        const std::string name = printed_file_name(title ? title : "") + ".pdf";
        gchar* path = g_build_filename(documents ? documents : g_get_home_dir(), name.c_str(), nullptr);
        gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
        if (uri)
            gtk_print_settings_set(settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
        g_free(uri);
        g_free(path);
    }
    return settings;
}

// A dialog of its own rather than webkit_print_operation_run_dialog(),
// which runs a nested loop until the user answers, so quitting would wait.
// Not modal: a modal window holds GTK's grab, and GTK then drops the
// window's close request; Ctrl+Q and the close button must still work.
void show_print_dialog(WindowState& state, WebKitPrintOperation* operation)
{
    if (GtkWindow* open = open_dialog(state)) {
        gtk_window_present(open);
        return;
    }
    GtkWidget* dialog = gtk_print_unix_dialog_new("Print", state.window);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(unix_dialog,
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE
            | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF
            | GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    gtk_print_unix_dialog_set_settings(unix_dialog, settings_for(state, operation).get());
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    // Focus is in the dialog while it is open, so Ctrl+Q must work there too.
    share_quit_shortcut(state.window, GTK_WINDOW(dialog));

    // The dialog holds the operation for as long as it is open.
    g_object_set_data_full(G_OBJECT(dialog), k_dialog_operation, g_object_ref(operation), g_object_unref);
    // Its answer reaches the state only while the state lives.
    state.print_dialog_answer.emplace(dialog, g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), &state));
    // The dialog goes with its window at the latest, so the pointer to the
    // window never outlives it.
    g_object_set_data(G_OBJECT(state.window), k_open_dialog, dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), state.window);
    gtk_window_present(GTK_WINDOW(dialog));
}

// WebKit asks for every window.print() of any frame, embedded ones of other
// sites included, and says nothing of a user's click: the pace decides from
// the shell's own record of presses.
gboolean on_print_request(WebKitWebView*, WebKitPrintOperation* operation, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    const auto now = UserInputLog::Clock::now();
    if (state->print_pace.page_asks(state->user_input, now, now) == PressAnswer::Allow)
        show_print_dialog(*state, operation);
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED)
        state->print_pace.page_loaded(state->user_input);
}

// Ctrl+P is the user's own key: it opens the dialog whatever the pace has
// told the page.
gboolean on_print_shortcut(GtkWidget*, GVariant*, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(state->view));
    show_print_dialog(*state, operation.get());
    return TRUE;
}

} // namespace

void print_on_request(WindowState& state)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "print", G_CALLBACK(on_print_request), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state));
    // The shortcut lives on the window and points at the state, which goes
    // only as the window is destroyed, after its last event.
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>p"), gtk_callback_action_new(on_print_shortcut, &state, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(state.window), shortcuts);
}

} // namespace tessarine::gtk
