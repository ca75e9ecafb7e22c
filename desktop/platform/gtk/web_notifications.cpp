#include "platform/gtk/web_notifications.h"

#include "platform/gtk/desktop_notice.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/origin.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace tessarine::gtk {

namespace {

// The origins granted so far, as origin_text writes them, for the whole
// process: WebKit takes the full list each time.
std::vector<std::string>& granted_origins()
{
    static std::vector<std::string> origins;
    return origins;
}

bool is_granted(const char* uri)
{
    const auto& origins = granted_origins();
    return uri && std::any_of(origins.begin(), origins.end(), [uri](const std::string& granted) { return same_origin(uri, granted); });
}

// Web processes started from now on (after a crash, say) learn the granted
// origins before any page runs.
void tell_web_processes(WebKitWebContext* context, gpointer = nullptr)
{
    GList* allowed = nullptr;
    for (const auto& granted : granted_origins())
        allowed = g_list_prepend(allowed, webkit_security_origin_new_for_uri(granted.c_str()));
    webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
    g_list_free_full(allowed, reinterpret_cast<GDestroyNotify>(webkit_security_origin_unref));
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer)
{
    if (!WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request))
        return FALSE;
    if (is_granted(webkit_web_view_get_uri(view)))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void on_page_closed_notice(WebKitNotification*, gpointer id)
{
    close_desktop_notice(static_cast<DesktopNoticeId>(reinterpret_cast<std::uintptr_t>(id)));
}

// WebKit's own way to the notification service asks for its capabilities
// with a short time limit and, when that runs out on a busy machine, shows
// nothing; this way waits for the service as long as any notice does.
gboolean on_show_notification(WebKitWebView* view, WebKitNotification* notification, gpointer data)
{
    // A page that floods is shown at the notice pace; the rest are closed
    // (the page hears so) rather than queued.
    auto* state = static_cast<WindowState*>(data);
    if (!state->notice_pace.may_show(NoticePace::Clock::now())) {
        webkit_notification_close(notification);
        return TRUE;
    }
    struct Shown {
        GObjectPtr<WebKitNotification> notification;
        GObjectPtr<WebKitWebView> view;
    };
    auto shown = std::make_shared<Shown>(Shown { GObjectPtr<WebKitNotification>::ref(notification), GObjectPtr<WebKitWebView>::ref(view) });
    const char* title = webkit_notification_get_title(notification);
    const char* body = webkit_notification_get_body(notification);
    DesktopNoticeId id = show_desktop_notice(
        title ? title : "", body ? body : "", {},
        [shown] {
            webkit_notification_clicked(shown->notification.get());
            if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(shown->view.get())))
                gtk_window_present(GTK_WINDOW(root));
        },
        // The user dismissed it, or the desktop let it expire: the page
        // hears its notification's close event.
        [shown] { webkit_notification_close(shown->notification.get()); });
    // The page's notification.close() takes the desktop's notice down. The
    // handler holds a plain number, so it may live as long as the notification.
    g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed_notice), reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(id)));
    return TRUE;
}

} // namespace

void grant_notifications_to(WebKitWebView* view, const std::string& url)
{
    // An opaque origin (file:, data:) is nobody's to grant.
    auto origin = origin_of(url);
    if (!origin || is_granted(url.c_str()))
        return;
    granted_origins().push_back(origin_text(*origin));
    WebKitWebContext* context = webkit_web_view_get_context(view);
    tell_web_processes(context);
    static bool following = false;
    if (!following) {
        following = true;
        g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(tell_web_processes), nullptr);
    }
}

void show_web_notifications(WindowState& state)
{
    // This handler points at nothing, so it may live as long as the view.
    g_signal_connect(state.view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "show-notification", G_CALLBACK(on_show_notification), &state));
}

} // namespace tessarine::gtk
