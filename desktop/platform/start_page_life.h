#pragma once

// The start page's life in a window, as plain decisions. Scripts given before
// the first page has been parsed would run in an empty document and be lost,
// so they wait and then run in call order. What was written into the start
// page is kept, to write again when a dead web process's page is reloaded. A
// load the shell asked for (the service's address) that fails brings the
// start page back with what it said and the failure text, once the failed
// load has finished. When the service ends, a page of it that the window
// still shows stays, with a bar above it; without one the start page says
// so. A page whose web process keeps dying is not reloaded over and over
// (ReloadLimit): the start page says so, and the page comes back when the
// user opens the app again. The GTK component tells this what the web view
// did and carries out the steps it returns, in order.

#include "platform/reload_limit.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct PageStep {
    enum class Kind {
        Evaluate,      // run `text` as a script in the page shown now
        LoadStartPage, // load the start page
        Load,          // load the URL `text`
        Reload,        // reload what the view shows
        ShowStoppedBar, // show the bar saying the service stopped, with its restart button
        HideStoppedBar, // take that bar away
    };
    Kind kind;
    std::string text;

    bool operator==(const PageStep&) const = default;
};
using PageSteps = std::vector<PageStep>;

// Whether the URL is one of the app's own pages (the start page).
bool is_app_page_uri(std::string_view uri);

// What the window does when the service behind it ends after its handshake.
enum class AfterServiceEnd {
    KeepPage,  // the page stays, readable and copyable, under the stopped bar
    StartPage, // the start page, saying the service stopped
};

// Whether the window shows a document of the service's origin: `shown_uri`
// is what committed last, `page_gone` that its web process has died since.
bool shows_service_document(std::string_view shown_uri, std::string_view service_uri, bool page_gone);
// A page is kept only while it is such a document: the start page, a blank
// view or a page whose web process is gone hold nothing of the user's.
AfterServiceEnd after_service_end(std::string_view shown_uri, std::string_view service_uri, bool page_gone);

class StartPageLife {
public:
    // What the shell asks for.

    // Runs the script now, or holds it until the first page has been parsed.
    [[nodiscard]] PageSteps run_script(std::string script);
    // The start page again with nothing written into it yet; scripts given
    // from now on wait until it has been parsed.
    [[nodiscard]] PageSteps show_start_page();
    // Loads a URL the shell was given, whatever its scheme; its origin becomes
    // the app's own. One the web view cannot show as a document fails at
    // once, with the failure text on the start page.
    [[nodiscard]] PageSteps load_own_url(std::string url);
    // The service ended after its handshake: the page stays with the
    // stopped bar, or the start page says so (after_service_end).
    [[nodiscard]] PageSteps service_stopped();
    // A new service is on its way: the bar goes. A kept page stays until the
    // new address replaces it (the shell's texts then go to the start page,
    // never into it); otherwise the start page shows afresh.
    [[nodiscard]] PageSteps service_restarting();
    // A later launch while the service runs: a window that does not show a
    // document of the service's origin loads its address again.
    [[nodiscard]] PageSteps return_to_service();

    // What the web view reports.

    void committed(std::string_view uri);
    [[nodiscard]] PageSteps finished();
    // The web process died on its own (not ended by the app) at `at`: the
    // view is blank until reloaded.
    [[nodiscard]] PageSteps web_process_died(ReloadLimit::Clock::time_point at);
    // The user opened the app again: a page given up on comes back (the
    // start page with what was written into it, or the address it showed).
    // Nothing otherwise.
    [[nodiscard]] PageSteps reload_stopped_page();
    // A load failed; `cancelled` when another load replaced it or a policy
    // decision stopped it. True when it was the shell's own load and the
    // start page comes back in its place once it has finished (so no error
    // page is to be shown).
    [[nodiscard]] bool load_failed(std::string_view uri, bool cancelled);
    // The shell's own load was stopped at its document (redirected off its
    // origin): the failure that follows is that load's failure, not a
    // cancellation.
    void own_load_refused();

    // The page shown has been parsed: scripts run at once.
    bool first_page_parsed() const { return m_first_page_parsed; }
    // A load the shell asked for has neither committed nor failed yet; it is
    // let through whatever it is, redirects included.
    bool awaits_own_load() const { return !m_own_load.empty(); }
    bool is_own_load(std::string_view uri) const;
    // The last URL the shell loaded, whose origin is the app's own; empty
    // before the handshake.
    const std::string& service_uri() const { return m_service_uri; }
    bool stopped_bar_shown() const { return m_bar_shown; }

private:
    PageStep evaluate(std::string script);
    PageStep load_start_page();
    void hold_failure_text();

    bool m_first_page_parsed = false;
    std::vector<std::string> m_held_scripts;
    // The window opens on the start page.
    bool m_showing_app_page = true;
    std::vector<std::string> m_app_page_scripts;
    std::string m_own_load;
    bool m_own_load_refused = false;
    std::string m_service_uri;
    bool m_start_page_again = false;
    // The document that committed last (empty while the start page is on
    // its way), and whether its web process has died since.
    std::string m_shown_uri;
    bool m_page_gone = false;
    ReloadLimit m_deaths;
    // While given up on a dying page: its address, or empty for the start
    // page, which comes back with m_stopped_scripts.
    std::optional<std::string> m_stopped_page;
    std::vector<std::string> m_stopped_scripts;
    // A page of a service that has ended is kept on screen, until the start
    // page or a new service's page replaces it.
    bool m_kept_page = false;
    bool m_bar_shown = false;
};

} // namespace tessarine
