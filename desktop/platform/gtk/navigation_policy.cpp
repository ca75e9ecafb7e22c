#include "platform/gtk/navigation_policy.h"

#include "platform/gtk/gobject_ptr.h"
#include "platform/gtk/launch_context.h"
#include "platform/gtk/main_thread.h"
#include "platform/gtk/owned_data.h"
#include "platform/gtk/start_page.h"
#include "platform/line_pace.h"
#include "platform/navigation_rules.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace tessarine::gtk {

namespace {

// What the guard keeps beside the window's state. It lives as long as the
// web view (object data), and the view outlives every handler connected
// below, which hold a reference to it until the window's state goes.
struct NavigationGuard {
    explicit NavigationGuard(WindowState& window_state)
        : state(window_state)
    {
    }
    ~NavigationGuard()
    {
        if (count_timer)
            g_source_remove(count_timer);
    }
    NavigationGuard(const NavigationGuard&) = delete;
    NavigationGuard& operator=(const NavigationGuard&) = delete;

    WindowState& state;
    RepeatFilter hand_outs;
    LinePace notices;
    // Due to write how many notices were left out; 0 when none is.
    guint count_timer = 0;
};

bool is_own_load(const WindowState& state, const char* uri)
{
    return uri && state.start_page.is_own_load(uri);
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
    auto context = desktop_launch_context(gtk_widget_get_display(GTK_WIDGET(window)));
    g_app_info_launch_default_for_uri_async(uri, context.get(), nullptr, on_launched, g_strdup(uri));
}

void write_lines(const std::vector<std::string>& lines)
{
    if (lines.empty())
        return;
    for (const auto& line : lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

void count_left_out_notices(NavigationGuard& guard);

gboolean on_count_due(gpointer data)
{
    auto& guard = *static_cast<NavigationGuard*>(data);
    guard.count_timer = 0;
    write_lines(guard.notices.ended(LinePace::Clock::now()));
    count_left_out_notices(guard);
    return G_SOURCE_REMOVE;
}

// A flood that stops still has its count told, when its window ends.
void count_left_out_notices(NavigationGuard& guard)
{
    auto due = guard.notices.next_count_at();
    if (!due || guard.count_timer)
        return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - LinePace::Clock::now());
    guard.count_timer = g_timeout_add(guint(std::max<long long>(wait.count(), 0)), on_count_due, &guard);
}

void tell(NavigationGuard& guard, StopReason reason, const char* uri)
{
    std::string notice = stop_notice(reason, uri);
    if (notice.empty())
        return;
    write_lines(guard.notices.offer(stop_notice_kind(reason), notice, LinePace::Clock::now()));
    count_left_out_notices(guard);
}

// WebKit's word that a click or key started the navigation (a page cannot
// fake it), and a press the shell saw itself on the window within moments.
bool user_started(const WindowState& state, WebKitNavigationAction* action)
{
    return webkit_navigation_action_is_user_gesture(action) && state.user_input.recent(UserInputLog::Clock::now());
}

// The page that asked for the request, as its Referer names it; empty when
// it names none.
const char* requester_of(WebKitURIRequest* request)
{
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
    return referer ? referer : "";
}

NavigationRequest request_for(const WindowState& state, WebKitNavigationAction* action, const char* uri)
{
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return { uri, state.start_page.service_uri(), user_started(state, action), requester_of(request) };
}

// Carries out a decision; whether the web view's own handling is overruled
// (the navigation does not happen in the frame that asked).
bool carry_out(NavigationGuard& guard, const NavigationDecision& decision, const char* uri)
{
    WindowState& state = guard.state;
    switch (decision.outcome) {
    case NavigationOutcome::Load:
        return false;
    case NavigationOutcome::LoadInWindow: {
        // Not from inside the decision: the load would replace the very
        // navigation being decided.
        auto view = std::make_shared<GObjectPtr<WebKitWebView>>(GObjectPtr<WebKitWebView>::ref(state.view));
        post_to_main([view, target = decision.uri] { webkit_web_view_load_uri(view->get(), target.c_str()); });
        return true;
    }
    case NavigationOutcome::OpenOnDesktop: {
        auto now = UserInputLog::Clock::now();
        // One hand-out for each press: a page that turns one click into
        // many navigations gets the first.
        if (!state.user_input.take(now)) {
            tell(guard, StopReason::NotUserStarted, uri);
            return true;
        }
        if (guard.hand_outs.pass(decision.uri, now))
            open_on_desktop(state.window, decision.uri.c_str());
        return true;
    }
    case NavigationOutcome::Stop:
        tell(guard, decision.reason, uri);
        return true;
    case NavigationOutcome::GoBack:
        return false;
    }
    return false;
}

gboolean decide(NavigationGuard& guard, const NavigationDecision& decision, WebKitPolicyDecision* policy, const char* uri)
{
    if (!carry_out(guard, decision, uri))
        return FALSE;
    webkit_policy_decision_ignore(policy);
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data)
{
    auto& guard = *static_cast<NavigationGuard*>(data);
    WindowState& state = guard.state;
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        // Only here does the web view tell the main frame from embedded ones.
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        if (!uri)
            return FALSE;
        // The shell's own load stays its own through redirects within its
        // origin; one redirected elsewhere fails.
        if (state.start_page.awaits_own_load()) {
            if (judge_own_document(uri, state.start_page.service_uri()).outcome == NavigationOutcome::Load)
                return FALSE;
            state.start_page.own_load_refused();
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        return decide(guard, judge_main_document(uri, state.start_page.service_uri()), decision, uri);
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri)
        return FALSE;
    const NavigationRequest request = request_for(state, action, uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No window is made, whatever the request.
        carry_out(guard, judge_new_window_request(request), uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || is_own_load(state, uri))
        return FALSE;
    // A middle-click asks for the link in a new window.
    if (webkit_navigation_action_get_mouse_button(action) == GDK_BUTTON_MIDDLE) {
        carry_out(guard, judge_new_window_request(request), uri);
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return decide(guard, judge_navigation_request(request), decision, uri);
}

// window.open(): a request for a new window that may come without a policy
// decision. No window is ever made; the target goes where a target=_blank
// link would.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data)
{
    auto& guard = *static_cast<NavigationGuard*>(data);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri)
        carry_out(guard, judge_new_window_request(request_for(guard.state, action, uri)), uri);
    return nullptr;
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data)
{
    auto& guard = *static_cast<NavigationGuard*>(data);
    WindowState& state = guard.state;
    bool cancelled = g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)
        || g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE);
    // The shell's own load: the start page comes back in place of an error page.
    if (state.start_page.load_failed(uri ? uri : "", cancelled))
        return TRUE;
    // A load replaced by another one, or stopped by a decision above.
    if (cancelled)
        return FALSE;
    // A site outside the app that could not be reached shows no error page
    // in the app's window.
    return uri && judge_main_document(uri, state.start_page.service_uri()).outcome == NavigationOutcome::Load ? FALSE : TRUE;
}

// The main frame has committed a document. The web view asks no decision
// that tells the main frame for about: documents, and a frame of another
// origin may send the window's page there (with a click, or on a timer
// after one), so the window is brought back once it has gone.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    if (event != WEBKIT_LOAD_COMMITTED)
        return;
    auto& guard = *static_cast<NavigationGuard*>(data);
    WindowState& state = guard.state;
    const char* uri = webkit_web_view_get_uri(view);
    WebKitBackForwardListItem* back = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(view));
    const char* back_uri = back ? webkit_back_forward_list_item_get_uri(back) : nullptr;
    NavigationDecision decision = judge_committed_document(uri ? uri : "", state.start_page.service_uri(), back_uri ? back_uri : "");
    if (decision.outcome == NavigationOutcome::Load)
        return;
    tell(guard, decision.reason, uri ? uri : "");
    // The document it left comes back as it was, from the back-forward
    // cache, without the service being asked for it again.
    if (decision.outcome == NavigationOutcome::GoBack)
        webkit_web_view_go_back(view);
    else if (decision.outcome == NavigationOutcome::LoadInWindow)
        load_own_url(state, decision.uri);
}

gboolean take_dropped_files(GtkDropTarget*, const GValue*, double, double, gpointer)
{
    return TRUE;
}

} // namespace

void guard_navigation(WindowState& state, bool file_drop_enabled)
{
    auto* guard = attach_owned(state.view, "tessarine-navigation-guard", std::make_unique<NavigationGuard>(state));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), guard));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "create", G_CALLBACK(on_create), guard));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-failed", G_CALLBACK(on_load_failed), guard));
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), guard));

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

} // namespace tessarine::gtk
