#include "platform/gtk/navigation_policy.h"

namespace tessarine::gtk {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
        return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A file dropped onto the view would otherwise replace the app with it.
    if (uri && g_str_has_prefix(uri, "file:")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void guard_file_drops(GtkWindow* window, WebKitWebView* view, bool file_drop_enabled)
{
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    // Dropped files are taken by the window before the web view sees them.
    GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
    gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
    g_signal_connect(drop, "drop", G_CALLBACK(+[](GtkDropTarget*, const GValue*, double, double, gpointer) -> gboolean { return TRUE; }),
        nullptr);
    if (file_drop_enabled)
        gtk_widget_add_controller(GTK_WIDGET(window), GTK_EVENT_CONTROLLER(drop));
    else
        g_object_unref(drop);
}

} // namespace tessarine::gtk
