#include "platform/gtk/navigation_policy.h"

#include "core_service/handshake.h"
#include "core_service/status_message.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/navigation_rules.h"

#include <cstdio>

namespace tessarine::gtk {

namespace {

bool is_own_load(const WindowState& state, const char* uri)
{
    return uri && !state.own_load.empty() && same_url(uri, state.own_load);
}

void on_launched(GObject*, GAsyncResult* result, gpointer data)
{
    char* uri = static_cast<char*>(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        // Nothing else tells the user why the click did nothing.
        std::fprintf(stderr, "tessarine: could not open %s: %s\n", uri, error->message);
        std::fflush(stderr);
        g_error_free(error);
    }
    g_free(uri);
}

// Hands the URL to the desktop's default handler for it (the browser, the
// mail program). Never waits: the handler is found and started in the background.
void open_on_desktop(GtkWindow* window, const char* uri)
{
    auto context = GObjectPtr<GdkAppLaunchContext>::adopt(
        gdk_display_get_app_launch_context(gtk_widget_get_display(GTK_WIDGET(window))));
    g_app_info_launch_default_for_uri_async(uri, G_APP_LAUNCH_CONTEXT(context.get()), nullptr, on_launched, g_strdup(uri));
}

// Carries out the outcome; whether the decision was taken here.
gboolean apply(NavigationOutcome outcome, WebKitPolicyDecision* decision, const WindowState& state, const char* uri)
{
    switch (outcome) {
    case NavigationOutcome::Load:
        return FALSE;
    case NavigationOutcome::OpenOnDesktop:
        open_on_desktop(state.window, uri);
        [[fallthrough]];
    case NavigationOutcome::Stop:
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& state = *static_cast<WindowState*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only here does the web view tell the main frame from embedded ones.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // The shell's own load stays its own through any redirects.
        if (!uri || !state.own_load.empty())
            return FALSE;
        return apply(judge_main_document(uri, state.service_uri), decision, state, uri);
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri)
        return FALSE;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return apply(judge_new_window_request(uri), decision, state, uri);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || is_own_load(state, uri))
        return FALSE;
    // A middle-click asks for the link in a new window.
    if (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE)
        return apply(judge_new_window_request(uri), decision, state, uri);
    return apply(judge_navigation_request(uri), decision, state, uri);
}

// window.open(): a request for a new window that no policy decision sees.
// No window is ever made; the target goes where a target=_blank link would.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& state = *static_cast<WindowState*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri && judge_new_window_request(uri) == NavigationOutcome::OpenOnDesktop)
        open_on_desktop(state.window, uri);
    return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    auto& state = *static_cast<WindowState*>(data);
    // Failures of other loads (the start page's, cancelled by the shell's
    // own) leave the shell's load pending.
    bool own = is_own_load(state, uri);
    if (own)
        state.own_load.clear();
    // A load replaced by another one, or stopped by a decision above.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE))
        return FALSE;
    if (own) {
        // The web view's error page would replace the start page and its
        // status, and a load that failed in another web process leaves an
        // empty page even without it: show the start page again, with what
        // was written into it and the failure text.
        auto scripts = std::move(state.app_page_scripts);
        state.app_page_scripts.clear();
        scripts.insert(scripts.end(), state.held_scripts.begin(), state.held_scripts.end());
        scripts.push_back(status_script(k_core_start_failure));
        state.held_scripts = std::move(scripts);
        state.first_page_parsed = false;
        state.start_page_again = true;
        return TRUE;
    }
    // A site outside the app that could not be reached is the browser's to
    // report; the app stays as it is.
    auto outcome = uri ? judge_main_document(uri, state.service_uri) : NavigationOutcome::Stop;
    if (outcome == NavigationOutcome::Load)
        return FALSE;
    if (outcome == NavigationOutcome::OpenOnDesktop)
        open_on_desktop(state.window, uri);
    return TRUE;
}

gboolean take_dropped_files(GtkDropTarget*, const GValue*, double, double, gpointer)
{
    return TRUE;
}

} // namespace

void guard_navigation(WindowState& state, bool file_drop_enabled)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "create", G_CALLBACK(on_create), &state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), &state));

    // With drops enabled the web view takes them, so the page's drop zones
    // work; a drop the page leaves alone becomes a file: navigation, which
    // the decision above stops. Disabled, the window swallows them first.
    if (!file_drop_enabled) {
        GtkDropTarget* drop = gtk_drop_target_new(GDK_TYPE_FILE_LIST, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        gtk_event_controller_set_propagation_phase(GTK_EVENT_CONTROLLER(drop), GTK_PHASE_CAPTURE);
        g_signal_connect(drop, "drop", G_CALLBACK(take_dropped_files), nullptr);
        gtk_widget_add_controller(GTK_WIDGET(state.window), GTK_EVENT_CONTROLLER(drop));
    }
}

void load_own_url(WindowState& state, std::string url)
{
    state.own_load = url;
    state.service_uri = url;
    webkit_web_view_load_uri(state.view, url.c_str());
}

} // namespace tessarine::gtk
