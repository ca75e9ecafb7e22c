#include "platform/gtk/accessibility.h"

#include "platform/gtk/app_scheme.h"

#include <string>

namespace tessarine::gtk {

namespace {

// Apart from the page's own scripts, so nothing the page defines is run.
constexpr const char* k_reading_world = "tessarine-accessibility";
constexpr const char* k_page_text_script = "document.body ? document.body.innerText.trim() : ''";

void set_description(WebKitWebView* view, const char* text)
{
    if (text && *text)
        gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text, -1);
    else
        gtk_accessible_reset_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

void update_name(WindowState& state)
{
    const char* title = webkit_web_view_get_title(state.view);
    if (!title || !*title)
        title = gtk_window_get_title(state.window);
    gtk_accessible_update_property(GTK_ACCESSIBLE(state.view), GTK_ACCESSIBLE_PROPERTY_LABEL, title ? title : "", -1);
}

void on_title_changed(GObject*, GParamSpec*, gpointer data)
{
    update_name(*static_cast<WindowState*>(data));
}

// The task behind evaluate_javascript holds the view until this runs, and
// the view is all it touches. Answers come back in the order the reads
// went out, so the last one holds the page's latest text.
void on_page_text(GObject* source, GAsyncResult* result, gpointer)
{
    auto* view = WEBKIT_WEB_VIEW(source);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(view, result, &error);
    if (!value) {
        g_clear_error(&error);
        return;
    }
    // Read on the app's page, answered after another has come: that page
    // cleared the description and keeps it clear.
    if (is_app_page_uri(webkit_web_view_get_uri(view)) && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        set_description(view, text);
        g_free(text);
    }
    g_object_unref(value);
}

void read_page_text(WebKitWebView* view)
{
    webkit_web_view_evaluate_javascript(view, k_page_text_script, -1, k_reading_world, nullptr, nullptr, on_page_text, nullptr);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    bool app_page = is_app_page_uri(webkit_web_view_get_uri(view));
    if (event == WEBKIT_LOAD_COMMITTED && !app_page)
        set_description(view, nullptr);
    // Connected after gtk/start_page follows the page, so the scripts held
    // for the first page have been sent by now, and the read comes after them.
    if (event == WEBKIT_LOAD_FINISHED && app_page)
        read_page_text(view);
}

} // namespace

void describe_web_view(WindowState& state)
{
    update_name(state);
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "notify::title", G_CALLBACK(on_title_changed), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), nullptr));
}

void describe_page_again(WindowState& state)
{
    if (state.start_page.first_page_parsed() && is_app_page_uri(webkit_web_view_get_uri(state.view)))
        read_page_text(state.view);
}

} // namespace tessarine::gtk
