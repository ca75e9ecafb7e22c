#include "platform/gtk/accessibility.h"

#include "platform/gtk/app_scheme.h"

#include <string>

namespace tessarine::gtk {

namespace {

// Apart from the page's own scripts, so nothing the page defines is run.
constexpr const char* k_reading_world = "tessarine-accessibility";
constexpr const char* k_page_text_script = "document.body ? document.body.innerText.trim() : ''";

#if GTK_CHECK_VERSION(4, 14, 0)

// GTK joins the web process's own tree under the view: a screen reader reads
// the page itself, the app's own page included, and a name or description
// on the view would only be read over it. What the shell changes in its own
// page is announced instead, each text once.
constexpr const char* k_announced_key = "tessarine-announced-page-text";

void tell_page_text(WebKitWebView* view, const char* text)
{
    const auto* announced = static_cast<const char*>(g_object_get_data(G_OBJECT(view), k_announced_key));
    if (!text || !*text || g_strcmp0(announced, text) == 0)
        return;
    // The first read is of the page as it loaded, which the reader reads
    // with the page: only the shell's later changes are news.
    if (announced)
        gtk_accessible_announce(GTK_ACCESSIBLE(view), text, GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
    g_object_set_data_full(G_OBJECT(view), k_announced_key, g_strdup(text), g_free);
}

void forget_page_text(WebKitWebView* view)
{
    g_object_set_data(G_OBJECT(view), k_announced_key, nullptr);
}

#else

void set_description(WebKitWebView* view, const char* text)
{
    if (text && *text)
        gtk_accessible_update_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text, -1);
    else
        gtk_accessible_reset_property(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
}

void tell_page_text(WebKitWebView* view, const char* text)
{
    set_description(view, text);
}

void forget_page_text(WebKitWebView* view)
{
    set_description(view, nullptr);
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

#endif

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
    // cleared what was told and keeps it clear.
    if (is_app_page_uri(webkit_web_view_get_uri(view)) && jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        tell_page_text(view, text);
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
        forget_page_text(view);
    // Connected after gtk/start_page follows the page, so the scripts held
    // for the first page have been sent by now, and the read comes after them.
    if (event == WEBKIT_LOAD_FINISHED && app_page)
        read_page_text(view);
}

} // namespace

void describe_web_view(WindowState& state)
{
#if !GTK_CHECK_VERSION(4, 14, 0)
    update_name(state);
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "notify::title", G_CALLBACK(on_title_changed), &state));
#endif
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), nullptr));
}

void describe_page_again(WindowState& state)
{
    if (state.start_page.first_page_parsed() && is_app_page_uri(webkit_web_view_get_uri(state.view)))
        read_page_text(state.view);
}

} // namespace tessarine::gtk
