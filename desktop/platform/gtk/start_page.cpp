#include "platform/gtk/start_page.h"

namespace tessarine::gtk {

namespace {

void carry_out(WindowState& state, const PageSteps& steps)
{
    for (const PageStep& step : steps) {
        switch (step.kind) {
        case PageStep::Kind::Evaluate:
            webkit_web_view_evaluate_javascript(state.view, step.text.c_str(), static_cast<gssize>(step.text.size()), nullptr,
                nullptr, nullptr, nullptr, nullptr);
            break;
        case PageStep::Kind::LoadStartPage:
            webkit_web_view_load_uri(state.view, state.start_page_uri.c_str());
            break;
        case PageStep::Kind::Load:
            webkit_web_view_load_uri(state.view, step.text.c_str());
            break;
        case PageStep::Kind::Reload:
            webkit_web_view_reload(state.view);
            break;
        }
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        state->start_page.committed(uri ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        carry_out(*state, state->start_page.finished());
    }
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return FALSE;
    auto* state = static_cast<WindowState*>(data);
    carry_out(*state, state->start_page.web_process_died(ReloadLimit::Clock::now()));
    return TRUE;
}

} // namespace

void run_or_hold_script(WindowState& state, std::string script)
{
    carry_out(state, state.start_page.run_script(std::move(script)));
}

void show_start_page(WindowState& state)
{
    carry_out(state, state.start_page.show_start_page());
}

void load_own_url(WindowState& state, std::string url)
{
    carry_out(state, state.start_page.load_own_url(std::move(url)));
}

void reload_stopped_page(WindowState& state)
{
    carry_out(state, state.start_page.reload_stopped_page());
}

void follow_start_page(WindowState& state)
{
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state));
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state));
}

} // namespace tessarine::gtk
