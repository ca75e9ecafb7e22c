/*
 * Ties WebKit's load and web process signals, and the shell's own requests, to `state.start_page`,
 * which answers with a list of steps. carry_out then performs those steps on the view and the
 * stopped bar, so the choice of what to do next is not made here. Signals from before
 * follow_start_page connects its handlers are missed, so call it ahead of the first load.
 */
#include "platform/gtk/start_page.h"

#include "platform/gtk/stopped_bar.h"

namespace tessarine::gtk {

namespace {

void carry_out(WindowState& state, const PageSteps& steps)
{
    // Steps run in list order, but a load or script is only started here; a load's progress comes
    // back later through on_load_changed.
    for (const PageStep& step : steps) {
        switch (step.kind) {
        case PageStep::Kind::Evaluate:
            // With no callback, the script's result and any error it throws are dropped.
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
        case PageStep::Kind::ShowStoppedBar:
            show_stopped_bar(state);
            break;
        case PageStep::Kind::HideStoppedBar:
            hide_stopped_bar(state);
            break;
        }
    }
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data)
{
    auto* state = static_cast<WindowState*>(data);
    // A commit is only recorded; steps can follow once the load finishes.
    if (event == WEBKIT_LOAD_COMMITTED) {
        const char* uri = webkit_web_view_get_uri(view);
        state->start_page.committed(uri ? uri : "");
    } else if (event == WEBKIT_LOAD_FINISHED) {
        carry_out(*state, state->start_page.finished());
    }
}

gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data)
{
    // The app itself asked for this end, so it is not handled as a crash.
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

void show_service_stopped(WindowState& state, std::function<void()> restart)
{
    // Stored before the steps run, since show_stopped_bar is given nothing but the state.
    state.restart = std::move(restart);
    carry_out(state, state.start_page.service_stopped());
    // Nothing to restart from while no bar offers it.
    if (!state.start_page.stopped_bar_shown())
        state.restart = nullptr;
}

void service_restarting(WindowState& state)
{
    carry_out(state, state.start_page.service_restarting());
}

void return_to_service(WindowState& state)
{
    carry_out(state, state.start_page.return_to_service());
}

void load_own_url(WindowState& state, std::string url)
{
    carry_out(state, state.start_page.load_own_url(std::move(url)));
}

void follow_start_page(WindowState& state)
{
    // The handlers hold a bare pointer to the state; keeping the connections in it disconnects
    // them when it goes.
    state.connections.emplace_back(state.view, g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state));
    state.connections.emplace_back(state.view,
        g_signal_connect(state.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &state));
}

} // namespace tessarine::gtk
