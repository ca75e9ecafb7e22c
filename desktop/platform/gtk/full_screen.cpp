#include "platform/gtk/full_screen.h"

#include "platform/gtk/window_notices.h"

namespace tessarine::gtk {

namespace {

// Runs in every frame in a world of its own, where the page's scripts can
// neither reach the handler nor fake what it sends: only real presses
// (isTrusted) are told, a key's auto-repeat is not. Listening on the window
// in the capture phase, from before any script of the page, it hears the
// press before any of the page's own handlers can act on it.
constexpr const char* k_press_world = "tessarine-presses";
constexpr const char* k_press_handler = "tessarinePress";
// The main frame also tells each change of its full-screen element: WebKit
// puts a refused element in full screen inside the web view all the same.
constexpr const char* k_full_screen_handler = "tessarineFullScreen";
constexpr const char* k_press_script = R"js((() => {
    const tell = (event) => {
        if (event.isTrusted && !event.repeat)
            window.webkit.messageHandlers.tessarinePress.postMessage(window === window.top);
    };
    addEventListener('pointerdown', tell, true);
    addEventListener('keydown', tell, true);
    if (window === window.top)
        document.addEventListener('fullscreenchange', () => {
            window.webkit.messageHandlers.tessarineFullScreen.postMessage(document.fullscreenElement !== null);
        }, true);
})();)js";
constexpr const char* k_leave_script = "document.fullscreenElement && document.exitFullscreen().catch(() => {}); true";

void on_press_in_page(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    state->full_screen.press_in_page(state->user_input, jsc_value_is_boolean(value) && jsc_value_to_boolean(value));
}

void on_full_screen_change(WebKitUserContentManager*, JSCValue* value, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    const bool in_full_screen = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (in_full_screen && !state->full_screen.granted())
        webkit_web_view_evaluate_javascript(state->view, k_leave_script, -1, k_press_world, nullptr, nullptr, nullptr, nullptr);
}

gboolean on_leave_full_screen(WebKitWebView*, gpointer data)
{
    static_cast<WindowState*>(data)->full_screen.left();
    return FALSE;
}

gboolean on_enter_full_screen(WebKitWebView* view, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (state->full_screen.page_asks(state->user_input, UserInputLog::Clock::now()) == FullScreenAnswer::Refuse)
        return TRUE;
    show_full_screen_notice(view);
    return FALSE;
}

} // namespace

void guard_full_screen(WindowState& state)
{
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(state.view);
    webkit_user_content_manager_register_script_message_handler(manager, k_press_handler, k_press_world);
    webkit_user_content_manager_register_script_message_handler(manager, k_full_screen_handler, k_press_world);
    WebKitUserScript* script = webkit_user_script_new_for_world(k_press_script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_press_world, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    const std::string received = std::string("script-message-received::") + k_press_handler;
    state.connections.emplace_back(manager, g_signal_connect(manager, received.c_str(), G_CALLBACK(on_press_in_page), &state));
    const std::string changed = std::string("script-message-received::") + k_full_screen_handler;
    state.connections.emplace_back(manager, g_signal_connect(manager, changed.c_str(), G_CALLBACK(on_full_screen_change), &state));
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "enter-fullscreen", G_CALLBACK(on_enter_full_screen), &state));
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "leave-fullscreen", G_CALLBACK(on_leave_full_screen), &state));
}

} // namespace tessarine::gtk
