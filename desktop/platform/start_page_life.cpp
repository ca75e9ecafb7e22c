#include "platform/start_page_life.h"

#include "config/app_context.h"
#include "loading/status_text.h"
#include "platform/navigation_rules.h"
#include "platform/origin.h"

#include <utility>

namespace tessarine {

bool is_app_page_uri(std::string_view uri)
{
    return uri.starts_with(k_app_scheme) && uri.substr(std::string_view(k_app_scheme).size()).starts_with(':');
}

bool shows_service_document(std::string_view shown_uri, std::string_view service_uri, bool page_gone)
{
    return !page_gone && !service_uri.empty() && !shown_uri.empty() && !is_app_page_uri(shown_uri) && same_origin(shown_uri, service_uri);
}

AfterServiceEnd after_service_end(std::string_view shown_uri, std::string_view service_uri, bool page_gone)
{
    return shows_service_document(shown_uri, service_uri, page_gone) ? AfterServiceEnd::KeepPage : AfterServiceEnd::StartPage;
}

PageStep StartPageLife::load_start_page()
{
    m_shown_uri.clear();
    return { PageStep::Kind::LoadStartPage, {} };
}

PageStep StartPageLife::evaluate(std::string script)
{
    if (m_showing_app_page)
        m_app_page_scripts.push_back(script);
    return { PageStep::Kind::Evaluate, std::move(script) };
}

PageSteps StartPageLife::run_script(std::string script)
{
    // The shell's texts are for the start page, never for a page kept from
    // a service that has gone (it may have an element `status` of its own).
    if (m_kept_page) {
        PageSteps steps = show_start_page();
        m_held_scripts.push_back(std::move(script));
        return steps;
    }
    if (!m_first_page_parsed) {
        m_held_scripts.push_back(std::move(script));
        return {};
    }
    return { evaluate(std::move(script)) };
}

PageSteps StartPageLife::show_start_page()
{
    // The shell's own start page supersedes a page given up on.
    m_stopped_page.reset();
    m_stopped_scripts.clear();
    PageSteps steps;
    if (m_bar_shown)
        steps.push_back({ PageStep::Kind::HideStoppedBar, {} });
    m_bar_shown = false;
    m_kept_page = false;
    m_held_scripts.clear();
    m_app_page_scripts.clear();
    m_first_page_parsed = false;
    // Until the start page commits: the document shown now is not it.
    m_showing_app_page = false;
    m_start_page_again = false;
    m_own_load.clear();
    m_own_load_refused = false;
    steps.push_back(load_start_page());
    return steps;
}

PageSteps StartPageLife::load_own_url(std::string url)
{
    m_stopped_page.reset();
    m_stopped_scripts.clear();
    if (!loads_as_document(url)) {
        // Nothing will commit or fail for such a URL: it fails here, at
        // once, and leaves no pending load that later navigations could
        // pass for, nor an origin of the app's own.
        m_own_load.clear();
        m_service_uri.clear();
        if (m_showing_app_page)
            return run_script(status_script(k_core_start_failure));
        hold_failure_text();
        return { load_start_page() };
    }
    m_own_load = url;
    m_own_load_refused = false;
    m_service_uri = url;
    // A new load of the service's page, asked for by the user or by a new
    // service, earns it an automatic reload again.
    m_deaths.user_asked_again();
    return { { PageStep::Kind::Load, std::move(url) } };
}

PageSteps StartPageLife::service_stopped()
{
    if (after_service_end(m_shown_uri, m_service_uri, m_page_gone) == AfterServiceEnd::KeepPage) {
        m_kept_page = true;
        if (m_bar_shown)
            return {};
        m_bar_shown = true;
        return { { PageStep::Kind::ShowStoppedBar, {} } };
    }
    PageSteps steps = show_start_page();
    for (auto& step : run_script(status_script(k_core_stopped)))
        steps.push_back(std::move(step));
    return steps;
}

PageSteps StartPageLife::service_restarting()
{
    if (!m_kept_page)
        return show_start_page();
    if (!m_bar_shown)
        return {};
    m_bar_shown = false;
    return { { PageStep::Kind::HideStoppedBar, {} } };
}

PageSteps StartPageLife::return_to_service()
{
    // A page given up on comes back as it was.
    if (m_stopped_page)
        return reload_stopped_page();
    // A kept page is the ended service's: with a new one running (its page
    // refused to leave the first time, say) the new address is loaded again.
    if (m_service_uri.empty() || awaits_own_load() || m_start_page_again
        || shows_service_document(m_shown_uri, m_service_uri, m_page_gone))
        return {};
    return load_own_url(m_service_uri);
}

void StartPageLife::committed(std::string_view uri)
{
    // Whatever commits now is the shell's own load, if one was pending
    // (perhaps redirected): the loads before it were cancelled.
    bool own = awaits_own_load();
    m_own_load.clear();
    m_own_load_refused = false;
    m_shown_uri = uri;
    m_page_gone = false;
    bool app_page = is_app_page_uri(uri);
    // A new service's page, or the start page, has replaced the kept one.
    if (own || app_page)
        m_kept_page = false;
    if (!app_page || !m_first_page_parsed)
        m_app_page_scripts.clear();
    m_showing_app_page = app_page;
}

PageSteps StartPageLife::finished()
{
    if (m_start_page_again) {
        m_start_page_again = false;
        return { load_start_page() };
    }
    // A load cancelled for the start page (one of the service's pages, say)
    // also finishes, before the start page has committed: its document is
    // not the one the held scripts are for.
    if (m_first_page_parsed || !m_showing_app_page)
        return {};
    // The document has been parsed (so the start page's elements exist):
    // run what was held, back to back, in call order.
    m_first_page_parsed = true;
    auto held = std::move(m_held_scripts);
    m_held_scripts.clear();
    PageSteps steps;
    for (auto& script : held)
        steps.push_back(evaluate(std::move(script)));
    return steps;
}

PageSteps StartPageLife::web_process_died(ReloadLimit::Clock::time_point at)
{
    m_page_gone = true;
    // A kept page cannot be shown again: its service is gone. The start page
    // says so while no new service is on its way.
    if (m_kept_page) {
        bool stopped = m_bar_shown;
        PageSteps steps = show_start_page();
        if (stopped)
            for (auto& step : run_script(status_script(k_core_stopped)))
                steps.push_back(std::move(step));
        return steps;
    }
    switch (m_deaths.died(at)) {
    case DeathAnswer::StayDown:
        return {};
    case DeathAnswer::GiveUp: {
        std::optional<std::string> page;
        std::vector<std::string> scripts;
        if (m_showing_app_page) {
            page = std::string();
            scripts = std::move(m_app_page_scripts);
            scripts.insert(scripts.end(), m_held_scripts.begin(), m_held_scripts.end());
        } else if (!m_shown_uri.empty()) {
            page = m_shown_uri;
        } else {
            page = std::string();
        }
        PageSteps steps = show_start_page();
        m_stopped_page = std::move(page);
        m_stopped_scripts = std::move(scripts);
        m_held_scripts.push_back(status_script(k_page_stopped));
        return steps;
    }
    case DeathAnswer::Reload:
        break;
    }
    // Reload what it showed, and write the start page's status again once
    // it has been parsed.
    if (m_showing_app_page) {
        m_first_page_parsed = false;
        auto scripts = std::move(m_app_page_scripts);
        m_app_page_scripts.clear();
        scripts.insert(scripts.end(), m_held_scripts.begin(), m_held_scripts.end());
        m_held_scripts = std::move(scripts);
    }
    return { { PageStep::Kind::Reload, {} } };
}

PageSteps StartPageLife::reload_stopped_page()
{
    if (!m_stopped_page)
        return {};
    m_deaths.user_asked_again();
    std::string page = std::move(*m_stopped_page);
    auto scripts = std::move(m_stopped_scripts);
    m_stopped_page.reset();
    m_stopped_scripts.clear();
    if (!page.empty())
        return { { PageStep::Kind::Load, std::move(page) } };
    PageSteps steps = show_start_page();
    m_held_scripts = std::move(scripts);
    return steps;
}

bool StartPageLife::load_failed(std::string_view uri, bool cancelled)
{
    // Failures of the start page's load (cancelled by the shell's own) leave
    // the shell's load pending; any other failure while it is pending is
    // that load's, perhaps redirected, and ends it: nothing may stay exempt.
    bool own = is_own_load(uri) || (awaits_own_load() && !is_app_page_uri(uri));
    if (!own)
        return false;
    m_own_load.clear();
    // Stopped by the shell at its document: a failure, though the web view
    // reports it as a cancellation.
    bool refused = std::exchange(m_own_load_refused, false);
    if (cancelled && !refused)
        return false;
    // The web view's error page would replace the start page and its status,
    // and a load that failed in another web process leaves an empty page
    // even without it: the start page comes back once this load has finished.
    hold_failure_text();
    m_start_page_again = true;
    return true;
}

void StartPageLife::own_load_refused()
{
    m_own_load_refused = awaits_own_load();
}

bool StartPageLife::is_own_load(std::string_view uri) const
{
    return !m_own_load.empty() && same_url(uri, m_own_load);
}

// The start page again, with what was written into it and the failure text.
void StartPageLife::hold_failure_text()
{
    auto scripts = std::move(m_app_page_scripts);
    m_app_page_scripts.clear();
    scripts.insert(scripts.end(), m_held_scripts.begin(), m_held_scripts.end());
    scripts.push_back(status_script(k_core_start_failure));
    m_held_scripts = std::move(scripts);
    m_first_page_parsed = false;
}

} // namespace tessarine
