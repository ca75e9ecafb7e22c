/*
 * Lays short-lived notices over the web view inside a GtkOverlay and takes them off again. Both
 * show functions find the overlay through the view's parent, build a widget and hand it to
 * place_notice, which clears that place, tags the newcomer and starts its timer. The state hangs
 * on the GTK objects themselves: the style provider on the display, the place on the notice, the
 * action on the button.
 */
#include "platform/gtk/window_notices.h"

#include "platform/gtk/owned_data.h"

#include <memory>

namespace tessarine::gtk {

namespace {

constexpr const char* k_place = "tessarine-notice-place";
constexpr const char* k_pointer = "tessarine-notice-pointer";
constexpr const char* k_button_action = "tessarine-notice-action";
constexpr const char* k_style_class = "tessarine-notice";
constexpr guint k_full_screen_seconds = 3;
constexpr guint k_download_seconds = 6;

// Starts at 1 because a child without a tag, such as the web view, reads back as 0 and must not
// match a place.
enum class Place {
    Top = 1,
    Bottom = 2,
};

// Dark and opaque enough to read over any page, light or dark.
constexpr const char* k_style = R"css(
.tessarine-notice {
    background-color: rgba(30, 30, 30, 0.88);
    color: white;
    border-radius: 8px;
    padding: 8px 14px;
}
.tessarine-notice button {
    margin-left: 12px;
}
)css";

// The provider stored on the display doubles as the mark that the style is loaded, so later
// notices on that display return early.
void load_style_once(GtkWidget* widget)
{
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (g_object_get_data(G_OBJECT(display), k_style_class))
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
#if GTK_CHECK_VERSION(4, 12, 0)
    gtk_css_provider_load_from_string(provider, k_style);
#else
    gtk_css_provider_load_from_data(provider, k_style, -1);
#endif
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The display keeps it for as long as it lives.
    g_object_set_data_full(G_OBJECT(display), k_style_class, provider, g_object_unref);
}

GtkOverlay* overlay_of(WebKitWebView* view)
{
    GtkWidget* parent = gtk_widget_get_parent(GTK_WIDGET(view));
    return parent && GTK_IS_OVERLAY(parent) ? GTK_OVERLAY(parent) : nullptr;
}

// Does nothing for a notice already out of its overlay, so a late timer does no harm.
void remove_notice(GtkWidget* notice)
{
    GtkWidget* parent = gtk_widget_get_parent(notice);
    if (parent && GTK_IS_OVERLAY(parent))
        gtk_overlay_remove_overlay(GTK_OVERLAY(parent), notice);
}

// The timer holds its own reference, so it may outlive the notice's place
// in the window (replaced, or the window gone).
gboolean on_time_up(gpointer data)
{
    auto* notice = GTK_WIDGET(data);
    // Someone reading it or reaching for its button keeps it.
    auto* pointer = static_cast<GtkEventController*>(g_object_get_data(G_OBJECT(notice), k_pointer));
    // G_SOURCE_CONTINUE waits one more whole period: a download notice under the pointer at 6
    // seconds is looked at again at about 12. The full-screen notice has no controller stored, so
    // it goes at the first tick.
    if (pointer && gtk_widget_get_parent(notice) && gtk_event_controller_motion_contains_pointer(GTK_EVENT_CONTROLLER_MOTION(pointer)))
        return G_SOURCE_CONTINUE;
    remove_notice(notice);
    return G_SOURCE_REMOVE;
}

void place_notice(GtkOverlay* overlay, GtkWidget* notice, Place place, guint seconds)
{
    load_style_once(GTK_WIDGET(overlay));
    GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(overlay));
    while (child) {
        // Taken before the removal, after which the child has no sibling to go on from.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(child), k_place)) == static_cast<int>(place))
            gtk_overlay_remove_overlay(overlay, child);
        child = next;
    }
    g_object_set_data(G_OBJECT(notice), k_place, GINT_TO_POINTER(static_cast<int>(place)));
    gtk_widget_add_css_class(notice, k_style_class);
    gtk_widget_set_halign(notice, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(notice, place == Place::Top ? GTK_ALIGN_START : GTK_ALIGN_END);
    gtk_widget_set_margin_top(notice, 16);
    gtk_widget_set_margin_bottom(notice, 16);
    gtk_overlay_add_overlay(overlay, notice);
    g_timeout_add_seconds_full(G_PRIORITY_DEFAULT, seconds, on_time_up, g_object_ref(notice), g_object_unref);
}

// Runs the action, then closes the notice. If the action puts up another download notice,
// place_notice has already removed this one; the timer's reference keeps it alive and
// remove_notice finds no parent.
void on_button_clicked(GtkButton* button, gpointer)
{
    auto* action = attached<std::function<void()>>(button, k_button_action);
    GtkWidget* notice = gtk_widget_get_parent(GTK_WIDGET(button));
    if (action && *action)
        (*action)();
    if (notice)
        remove_notice(notice);
}

} // namespace

GtkWidget* overlay_for_notices(WebKitWebView* view)
{
    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), GTK_WIDGET(view));
    return overlay;
}

void show_full_screen_notice(WebKitWebView* view)
{
    GtkOverlay* overlay = overlay_of(view);
    if (!overlay)
        return;
    GtkWidget* notice = gtk_label_new("Press Esc to leave full screen");
    // Clicks go through to the page beneath; the notice only tells.
    gtk_widget_set_can_target(notice, FALSE);
    place_notice(overlay, notice, Place::Top, k_full_screen_seconds);
}

void show_download_notice(WebKitWebView* view, const std::string& text, const std::string& button_label,
    std::function<void()> on_button)
{
    GtkOverlay* overlay = overlay_of(view);
    if (!overlay)
        return;
    GtkWidget* notice = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    GtkWidget* label = gtk_label_new(text.c_str());
    // Cuts a long text in the middle, so its start and its end, such as a file name's extension,
    // stay readable.
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_MIDDLE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_box_append(GTK_BOX(notice), label);
    if (!button_label.empty()) {
        GtkWidget* button = gtk_button_new_with_label(button_label.c_str());
        attach_owned(button, k_button_action, std::make_unique<std::function<void()>>(std::move(on_button)));
        g_signal_connect(button, "clicked", G_CALLBACK(on_button_clicked), nullptr);
        gtk_box_append(GTK_BOX(notice), button);
    }
    GtkEventController* pointer = gtk_event_controller_motion_new();
    gtk_widget_add_controller(notice, pointer);
    // A borrowed pointer: the notice owns the controller, so no destroy function is given.
    g_object_set_data(G_OBJECT(notice), k_pointer, pointer);
    place_notice(overlay, notice, Place::Bottom, k_download_seconds);
}

} // namespace tessarine::gtk
