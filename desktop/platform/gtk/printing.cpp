#include "platform/gtk/printing.h"

#include "platform/gtk/gobject_ptr.h"

#include <gtk/gtkunixprint.h>

namespace tessarine::gtk {

namespace {

constexpr const char* k_open_dialog = "tessarine-print-dialog";
constexpr const char* k_last_job = "tessarine-print-job";

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer)
{
    g_printerr("Printing failed: %s\n", error ? error->message : "unknown error");
}

void on_dialog_response(GtkDialog* dialog, int response, gpointer data)
{
    auto* operation = static_cast<WebKitPrintOperation*>(data);
    GtkWindow* window = gtk_window_get_transient_for(GTK_WINDOW(dialog));
    if (response == GTK_RESPONSE_OK && window) {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrintSettings* settings = gtk_print_unix_dialog_get_settings(unix_dialog);
        if (GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog))
            gtk_print_settings_set_printer(settings, gtk_printer_get_name(printer));
        webkit_print_operation_set_print_settings(operation, settings);
        webkit_print_operation_set_page_setup(operation, gtk_print_unix_dialog_get_page_setup(unix_dialog));
        g_object_unref(settings);
        // The job runs on after the dialog has gone; its window keeps it
        // until the next job or its own end.
        g_object_set_data_full(G_OBJECT(window), k_last_job, g_object_ref(operation), g_object_unref);
        g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
        webkit_print_operation_print(operation);
    }
    gtk_window_destroy(GTK_WINDOW(dialog));
}

void on_dialog_destroy(GtkWidget*, gpointer window)
{
    g_object_set_data(G_OBJECT(window), k_open_dialog, nullptr);
}

// A dialog of its own rather than webkit_print_operation_run_dialog(),
// which runs a nested loop until the user answers, so quitting would wait.
void show_print_dialog(GtkWindow* window, WebKitPrintOperation* operation)
{
    if (auto* open = static_cast<GtkWindow*>(g_object_get_data(G_OBJECT(window), k_open_dialog))) {
        gtk_window_present(open);
        return;
    }
    GtkWidget* dialog = gtk_print_unix_dialog_new("Print", window);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(unix_dialog,
        GtkPrintCapabilities(GTK_PRINT_CAPABILITY_PAGE_SET | GTK_PRINT_CAPABILITY_COPIES | GTK_PRINT_CAPABILITY_COLLATE
            | GTK_PRINT_CAPABILITY_REVERSE | GTK_PRINT_CAPABILITY_SCALE | GTK_PRINT_CAPABILITY_GENERATE_PDF
            | GTK_PRINT_CAPABILITY_GENERATE_PS | GTK_PRINT_CAPABILITY_NUMBER_UP | GTK_PRINT_CAPABILITY_NUMBER_UP_LAYOUT));
    if (GtkPrintSettings* settings = webkit_print_operation_get_print_settings(operation))
        gtk_print_unix_dialog_set_settings(unix_dialog, settings);
    if (GtkPageSetup* setup = webkit_print_operation_get_page_setup(operation))
        gtk_print_unix_dialog_set_page_setup(unix_dialog, setup);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);

    // The dialog holds the operation for as long as it is open.
    g_signal_connect_data(dialog, "response", G_CALLBACK(on_dialog_response), g_object_ref(operation),
        [](gpointer held, GClosure*) { g_object_unref(held); }, GConnectFlags(0));
    // The dialog goes with its window at the latest, so the pointer to the
    // window never outlives it.
    g_object_set_data(G_OBJECT(window), k_open_dialog, dialog);
    g_signal_connect(dialog, "destroy", G_CALLBACK(on_dialog_destroy), window);
    gtk_window_present(GTK_WINDOW(dialog));
}

gboolean on_print_request(WebKitWebView* view, WebKitPrintOperation* operation, gpointer)
{
    auto* window = GTK_WINDOW(gtk_widget_get_root(GTK_WIDGET(view)));
    if (!window)
        return FALSE;
    show_print_dialog(window, operation);
    return TRUE;
}

gboolean on_print_shortcut(GtkWidget* widget, GVariant*, gpointer)
{
    auto* window = GTK_WINDOW(widget);
    GtkWidget* child = gtk_window_get_child(window);
    if (!child || !WEBKIT_IS_WEB_VIEW(child))
        return FALSE;
    auto operation = GObjectPtr<WebKitPrintOperation>::adopt(webkit_print_operation_new(WEBKIT_WEB_VIEW(child)));
    show_print_dialog(window, operation.get());
    return TRUE;
}

} // namespace

void print_on_request(GtkWindow* window, WebKitWebView* view)
{
    // Neither handler points at anything: each finds the window or view
    // from the object that calls it.
    g_signal_connect(view, "print", G_CALLBACK(on_print_request), nullptr);
    GtkEventController* shortcuts = gtk_shortcut_controller_new();
    gtk_event_controller_set_propagation_phase(shortcuts, GTK_PHASE_CAPTURE);
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(shortcuts),
        gtk_shortcut_new(gtk_shortcut_trigger_parse_string("<Control>p"), gtk_callback_action_new(on_print_shortcut, nullptr, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window), shortcuts);
}

} // namespace tessarine::gtk
