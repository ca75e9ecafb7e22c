// The start page's life decided without a display: what the shell asks for
// and what the web view reports go in, the steps for the web view come out.

#include "platform/start_page_life.h"

#include "loading/status_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

constexpr std::string_view k_start_page = "tessarine://localhost/index.html";
constexpr std::string_view k_service = "http://127.0.0.1:41234/app/";

// One call into StartPageLife. The text is the script or address that the call takes, and stays
// empty for the kinds that take neither.
struct Event {
    enum class Kind { Script, ShowStartPage, LoadOwn, Commit, Finish, Crash, Fail, Cancel, UserAsksAgain, Refuse, Stopped, Restarting, ReturnToService };
    Kind kind;
    std::string text;
    // For a crash: seconds after the first event; none, a minute after the
    // crash before it (far enough apart for each to be reloaded).
    std::optional<int> at_second = std::nullopt;
};

Event script(std::string text) { return { Event::Kind::Script, std::move(text) }; }
Event show_start_page() { return { Event::Kind::ShowStartPage, {} }; }
Event load_own(std::string_view url) { return { Event::Kind::LoadOwn, std::string(url) }; }
Event commit(std::string_view uri) { return { Event::Kind::Commit, std::string(uri) }; }
Event finish() { return { Event::Kind::Finish, {} }; }
Event crash() { return { Event::Kind::Crash, {} }; }
// Fixes the time of the crash, for rows where the gap between two crashes decides between a reload
// and giving up.
Event crash_at(int second) { return { Event::Kind::Crash, {}, second }; }
Event user_asks_again() { return { Event::Kind::UserAsksAgain, {} }; }
Event fail(std::string_view uri) { return { Event::Kind::Fail, std::string(uri) }; }
Event cancel(std::string_view uri) { return { Event::Kind::Cancel, std::string(uri) }; }
Event refuse() { return { Event::Kind::Refuse, {} }; }
Event service_stopped() { return { Event::Kind::Stopped, {} }; }
Event restarting() { return { Event::Kind::Restarting, {} }; }
Event return_to_service() { return { Event::Kind::ReturnToService, {} }; }

using Events = std::vector<Event>;

// The start page committed and parsed.
Events start_page_shown() { return { commit(k_start_page), finish() }; }

// The two overloads let a row mix single events with ready-made sequences in one list.
void append(Events& all, const Event& event) { all.push_back(event); }
void append(Events& all, const Events& events) { all.insert(all.end(), events.begin(), events.end()); }

// The fold over the comma operator runs from left to right, so the parts keep the order they are
// written in, and a sequence is spliced in flat: events(script("a"), start_page_shown()) gives
// script, commit, finish.
template<typename... Parts>
Events events(const Parts&... parts)
{
    Events all;
    (append(all, parts), ...);
    return all;
}

// What the web view is told to do, one line a step, and "own load failed"
// where a failure is taken as the shell's own (no error page).
std::vector<std::string> trace(StartPageLife& life, const std::vector<Event>& events)
{
    // The three status scripts are built here in the same way as the code under test is expected
    // to build them, so that a step can be recognised by its full text and traced under a short
    // name.
    const std::string failure_text = status_script(k_core_start_failure);
    const std::string stopped_text = status_script(k_core_stopped);
    const std::string page_stopped_text = status_script(k_page_stopped);
    // Time is made up and handed in with each crash, so no row has to wait and the result does not
    // depend on the speed of the machine.
    const ReloadLimit::Clock::time_point t0 {};
    auto last_crash = t0;
    std::vector<std::string> lines;
    // Turns the steps one call returned into lines. It runs right after each event, so the trace
    // keeps the order across events as well as within one.
    auto add = [&](const PageSteps& steps) {
        for (const PageStep& step : steps) {
            switch (step.kind) {
            case PageStep::Kind::Evaluate:
                // A text that is none of the three status scripts is written out as it is, which
                // is why script("a") shows up as "run a".
                lines.push_back(step.text == failure_text ? "run the failure text"
                        : step.text == stopped_text     ? "run the stopped text"
                        : step.text == page_stopped_text ? "run the page stopped text"
                                                         : "run " + step.text);
                break;
            case PageStep::Kind::LoadStartPage:
                lines.push_back("load the start page");
                break;
            case PageStep::Kind::Load:
                // The address stays in the line so that a row can tell the old service from a new
                // one, as with ports 41234 and 41240.
                lines.push_back("load " + step.text);
                break;
            case PageStep::Kind::Reload:
                lines.push_back("reload");
                break;
            case PageStep::Kind::ShowStoppedBar:
                lines.push_back("show the bar");
                break;
            case PageStep::Kind::HideStoppedBar:
                lines.push_back("hide the bar");
                break;
            }
        }
    };
    // Only calls that hand back steps go through add. A commit and a refusal just change the
    // state, and what they changed shows in the steps of later events.
    for (const Event& event : events) {
        switch (event.kind) {
        case Event::Kind::Script: add(life.run_script(event.text)); break;
        case Event::Kind::ShowStartPage: add(life.show_start_page()); break;
        case Event::Kind::LoadOwn: add(life.load_own_url(event.text)); break;
        case Event::Kind::Commit: life.committed(event.text); break;
        case Event::Kind::Finish: add(life.finished()); break;
        case Event::Kind::Crash:
            // A crash without a time is counted from the crash before it, or from t0 if there was
            // none: crash_at(10) followed by crash() puts the second at 70 seconds. Storing the
            // result in last_crash is what keeps a chain of plain crashes one minute apart.
            last_crash = event.at_second ? t0 + std::chrono::seconds(*event.at_second) : last_crash + std::chrono::minutes(1);
            add(life.web_process_died(last_crash));
            break;
        case Event::Kind::UserAsksAgain: add(life.reload_stopped_page()); break;
        case Event::Kind::Refuse: life.own_load_refused(); break;
        case Event::Kind::Stopped: add(life.service_stopped()); break;
        case Event::Kind::Restarting: add(life.service_restarting()); break;
        case Event::Kind::ReturnToService: add(life.return_to_service()); break;
        case Event::Kind::Fail:
        case Event::Kind::Cancel:
            // Both kinds make the same call and differ only in the flag for a cancelled load. The
            // answer is a bool and not steps: the way back to the start page comes later, from
            // finished().
            if (life.load_failed(event.text, event.kind == Event::Kind::Cancel))
                lines.push_back("own load failed");
            break;
        }
    }
    return lines;
}

struct Row {
    const char* name;
    std::vector<Event> events;
    std::vector<std::string> expected;
};

// Every row gets a fresh StartPageLife, so nothing carries over and rows can be moved freely. The
// whole trace is compared, so an extra step fails a row just as a missing one does.
void expect_traces(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        StartPageLife life;
        EXPECT_EQ(trace(life, row.events), row.expected);
    }
}

// A commit tells which document is there, and only the finish after it says that scripts can run;
// the first row stops at the commit and expects nothing. Asking for the start page empties the
// queue: in the last row "a" was given before show_start_page() and is dropped, while "b" came
// after and runs.
TEST(StartPageLife, holds_scripts_until_the_page_is_parsed_then_runs_them_in_call_order)
{
    expect_traces({
        { "held while the page is not parsed",
            events(script("a"), script("b"), script("c"), commit(k_start_page)), {} },
        { "run back to back in call order once it is",
            events(script("a"), script("b"), script("c"), start_page_shown()), { "run a", "run b", "run c" } },
        { "after that, at once",
            events(start_page_shown(), script("a"), script("b")), { "run a", "run b" } },
        { "held ones before later ones",
            events(script("a"), start_page_shown(), script("b")), { "run a", "run b" } },
        { "a second finish runs nothing twice",
            events(script("a"), start_page_shown(), finish()), { "run a" } },
        // The load cancelled for the start page finishes before the start
        // page has committed: its document is not the one they are for.
        { "not in the document the start page replaces",
            events(start_page_shown(), show_start_page(), script("a"), finish(), start_page_shown()),
            { "load the start page", "run a" } },
        { "scripts given before the start page came back are dropped with the page they were for",
            events(script("a"), show_start_page(), script("b"), start_page_shown()), { "load the start page", "run b" } },
    });
}

// Scripts that already ran have to be remembered too, since a reloaded page starts out without
// them. After a reload the remembered ones run first, then those given meanwhile. The memory
// belongs to one showing of the start page: after show_start_page() only "b" is replayed, not "a".
// The plain crashes here are a minute apart, so even the second one is answered with a reload.
TEST(StartPageLife, writes_the_start_page_again_after_its_web_process_died)
{
    expect_traces({
        { "what it said, in order, once the reload is parsed",
            events(start_page_shown(), script("a"), script("b"), crash(), start_page_shown()),
            { "run a", "run b", "reload", "run a", "run b" } },
        { "what it said before the crash, then what was given meanwhile",
            events(start_page_shown(), script("a"), crash(), script("b"), start_page_shown()),
            { "run a", "reload", "run a", "run b" } },
        { "held ones are kept, not run twice",
            events(script("a"), crash(), start_page_shown()), { "reload", "run a" } },
        { "twice",
            events(start_page_shown(), script("a"), crash(), start_page_shown(), crash(), start_page_shown()),
            { "run a", "reload", "run a", "reload", "run a" } },
        { "only what the start page shown now was told",
            events(start_page_shown(), script("a"), show_start_page(), start_page_shown(), script("b"), crash(),
                start_page_shown()),
            { "run a", "load the start page", "run b", "reload", "run b" } },
        { "the service's page is reloaded with nothing written into it",
            events(start_page_shown(), script("a"), load_own(k_service), commit(k_service), finish(), crash(),
                commit(k_service), finish()),
            { "run a", "load " + std::string(k_service), "reload" } },
    });
}

// Two deaths close together end the reloading: the one at 0 seconds is reloaded, the one at 10
// brings the start page with the stopped text. The page given up on is remembered until the user
// asks again or the shell shows its start page.
TEST(StartPageLife, gives_up_on_a_page_that_keeps_dying_until_the_user_opens_the_app_again)
{
    const std::string load_service = "load " + std::string(k_service);
    // While given up, even a crash 89 seconds after the last one (11, then 100) gives no step.
    // Asking again also clears the count, so the death at 2 seconds is reloaded although others
    // came at 0 and 1. When the start page itself was given up on, its own texts return and the
    // page stopped text is not among them: the trace ends in "run a".
    expect_traces({
        { "the service's page dies twice: the start page says it stopped",
            events(load_own(k_service), commit(k_service), finish(), crash_at(0), commit(k_service), finish(), crash_at(10),
                start_page_shown()),
            { load_service, "reload", "load the start page", "run the page stopped text" } },
        { "and comes back when the user opens the app again",
            events(load_own(k_service), commit(k_service), finish(), crash_at(0), crash_at(10), start_page_shown(),
                user_asks_again(), commit(k_service), finish()),
            { load_service, "reload", "load the start page", "run the page stopped text", load_service } },
        { "further deaths while given up change nothing",
            events(load_own(k_service), commit(k_service), crash_at(0), crash_at(10), crash_at(11), crash_at(100)),
            { load_service, "reload", "load the start page" } },
        { "the start page dies twice: it comes back later with what it said",
            events(start_page_shown(), script("a"), crash_at(0), start_page_shown(), crash_at(1), start_page_shown(),
                user_asks_again(), start_page_shown()),
            { "run a", "reload", "run a", "load the start page", "run the page stopped text", "load the start page", "run a" } },
        { "nothing to bring back when nothing was given up on",
            events(load_own(k_service), commit(k_service), crash_at(0), user_asks_again()), { load_service, "reload" } },
        { "the shell showing its start page (the service ended) ends the wait",
            events(load_own(k_service), commit(k_service), crash_at(0), crash_at(1), show_start_page(), user_asks_again()),
            { load_service, "reload", "load the start page", "load the start page" } },
        { "the first death after the user asked again is reloaded",
            events(load_own(k_service), commit(k_service), crash_at(0), crash_at(1), user_asks_again(), commit(k_service),
                crash_at(2)),
            { load_service, "reload", "load the start page", load_service, "reload" } },
    });
}

// A failure is handled in two parts: load_failed() says that it was the shell's own, and the start
// page is loaded only at the finish that follows. The redirect row has no finish and therefore
// ends at "own load failed". The failure text is run last, after the replayed texts, so that they
// cannot overwrite it.
TEST(StartPageLife, brings_the_start_page_back_with_the_failure_text_when_an_own_load_fails)
{
    const std::string load_service = "load " + std::string(k_service);
    // A plain cancel ends the own load quietly, and a failure after it is no longer the shell's.
    // After own_load_refused() the same cancel counts as a failure, but only for the load then
    // pending. An address that is no document is never loaded and fails at once, so no "load" line
    // appears for it. If the service's page was showing, the start page returns with the failure
    // text alone, without the "run a" that a failed load from the start page replays.
    expect_traces({
        { "once the failed load has finished, with what the page said",
            events(start_page_shown(), script("a"), load_own(k_service), fail(k_service), finish(), start_page_shown()),
            { "run a", load_service, "own load failed", "load the start page", "run a", "run the failure text" } },
        { "failed after a redirect",
            events(load_own(k_service), fail("http://127.0.0.1:41234/elsewhere")), { load_service, "own load failed" } },
        { "after a crash of the start page, with what it said",
            events(start_page_shown(), script("a"), crash(), load_own(k_service), fail(k_service), finish(),
                start_page_shown()),
            { "run a", "reload", load_service, "own load failed", "load the start page", "run a", "run the failure text" } },
        // The web view reports a load stopped at its document as cancelled.
        { "stopped at its document after a redirect off its origin",
            events(start_page_shown(), script("a"), load_own(k_service), refuse(), cancel("http://127.0.0.2:41234/landed"), finish(),
                start_page_shown()),
            { "run a", load_service, "own load failed", "load the start page", "run a", "run the failure text" } },
        { "a refusal makes only the load it stopped fail",
            events(load_own(k_service), refuse(), cancel(k_service), load_own(k_service), cancel(k_service)),
            { load_service, "own load failed", load_service } },
        { "no refusal without an own load",
            events(refuse(), load_own(k_service), cancel(k_service)), { load_service } },
        { "a cancelled own load is no failure, and is over",
            events(load_own(k_service), cancel(k_service), fail(k_service)), { load_service } },
        { "the start page's own load failing leaves the shell's load pending",
            events(load_own(k_service), cancel(k_start_page), fail(k_service)), { load_service, "own load failed" } },
        { "once committed, later failures are not the shell's",
            events(load_own(k_service), commit(k_service), fail(k_service)), { load_service } },
        { "showing the start page drops the failed load's return",
            events(load_own(k_service), fail(k_service), show_start_page(), finish(), start_page_shown()),
            { load_service, "own load failed", "load the start page" } },
        { "an address that is no document, on the start page: at once",
            events(start_page_shown(), script("a"), load_own("javascript:alert(1)")), { "run a", "run the failure text" } },
        { "an address that is no document, before the start page is parsed: held",
            events(load_own("ws://127.0.0.1:41234/"), start_page_shown()), { "run the failure text" } },
        { "an address that is no document, on the service's page: the start page comes back",
            events(start_page_shown(), script("a"), load_own(k_service), commit(k_service), finish(),
                load_own("javascript:alert(1)"), start_page_shown()),
            { "run a", load_service, "load the start page", "run the failure text" } },
    });
}

TEST(StartPageLife, keeps_the_services_page_only_while_it_shows_a_document_of_its_origin)
{
    struct Case {
        const char* name;
        std::string_view shown;
        std::string_view service;
        // Set when the web process has died. The address shown may still be the service's, but
        // there is no document left to keep.
        bool page_gone;
        AfterServiceEnd expected;
    };
    // Scheme, host and port all have to match, while path, query and fragment may differ. The host
    // is compared as written: localhost is not taken for 127.0.0.1. Without a service address no
    // page is kept, whatever is shown.
    const Case cases[] = {
        { "the service's page", k_service, k_service, false, AfterServiceEnd::KeepPage },
        { "another page of its origin", "http://127.0.0.1:41234/other?draft=1#top", k_service, false, AfterServiceEnd::KeepPage },
        { "its web process is gone", k_service, k_service, true, AfterServiceEnd::StartPage },
        { "the start page", k_start_page, k_service, false, AfterServiceEnd::StartPage },
        { "nothing committed yet", "", k_service, false, AfterServiceEnd::StartPage },
        { "blank", "about:blank", k_service, false, AfterServiceEnd::StartPage },
        { "another port", "http://127.0.0.1:41235/app/", k_service, false, AfterServiceEnd::StartPage },
        { "another host", "http://localhost:41234/app/", k_service, false, AfterServiceEnd::StartPage },
        { "another scheme", "https://127.0.0.1:41234/app/", k_service, false, AfterServiceEnd::StartPage },
        { "no service address", k_service, "", false, AfterServiceEnd::StartPage },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_service_end(c.shown, c.service, c.page_gone), c.expected);
        // The two functions have to agree on every row: a page is kept exactly when it is a living
        // document of the service's origin.
        EXPECT_EQ(shows_service_document(c.shown, c.service, c.page_gone), c.expected == AfterServiceEnd::KeepPage);
    }
}

TEST(StartPageLife, a_service_that_ends_leaves_its_page_under_the_bar_or_the_start_page_saying_so)
{
    const std::string load_service = "load " + std::string(k_service);
    // Another port makes another origin, so the page kept from 41234 does not count as a document
    // of the new service.
    const std::string k_next = "http://127.0.0.1:41240/app/";
    // The common start of most rows. It gives no scripts, so the only line it adds to a trace is
    // the load of the service's address.
    const Events on_service_page = events(start_page_shown(), load_own(k_service), commit(k_service), finish());
    const Events new_service_page = events(load_own(k_next), commit(k_next), finish());
    // The bar needs a service page that is alive; in the other cases the start page is loaded and
    // the stopped text is held until it is parsed. A crash under the bar is not answered with a
    // reload, unlike a crash while the service runs. After a restart the kept page stays until
    // something needs its place: a new address replaces it directly, while the first script brings
    // the start page and waits there. So "a" causes the load, "b" only joins the queue, and both
    // run once the page is parsed.
    expect_traces({
        { "the page shown stays, with the bar",
            events(on_service_page, service_stopped()), { load_service, "show the bar" } },
        { "told twice, one bar",
            events(on_service_page, service_stopped(), service_stopped()), { load_service, "show the bar" } },
        { "before the service's page committed: the start page says so",
            events(start_page_shown(), load_own(k_service), service_stopped(), start_page_shown()),
            { load_service, "load the start page", "run the stopped text" } },
        { "its web process gone: the start page says so",
            events(on_service_page, crash(), service_stopped(), start_page_shown()),
            { load_service, "reload", "load the start page", "run the stopped text" } },
        { "its web process dies under the bar: the start page says so",
            events(on_service_page, service_stopped(), crash(), start_page_shown()),
            { load_service, "show the bar", "hide the bar", "load the start page", "run the stopped text" } },
        { "restart: the bar goes, the page stays until the new one replaces it",
            events(on_service_page, service_stopped(), restarting(), new_service_page, service_stopped()),
            { load_service, "show the bar", "hide the bar", "load " + k_next, "show the bar" } },
        { "restart from the start page shows it afresh",
            events(start_page_shown(), load_own(k_service), service_stopped(), start_page_shown(), restarting(), script("a"),
                start_page_shown()),
            { load_service, "load the start page", "run the stopped text", "load the start page", "run a" } },
        { "a restart's texts go to the start page, never into the kept page",
            events(on_service_page, service_stopped(), restarting(), script("a"), script("b"), start_page_shown()),
            { load_service, "show the bar", "hide the bar", "load the start page", "run a", "run b" } },
        { "the kept page's own navigations keep it kept",
            events(on_service_page, service_stopped(), commit("http://127.0.0.1:41234/next"), finish(), restarting(), script("a"),
                start_page_shown()),
            { load_service, "show the bar", "hide the bar", "load the start page", "run a" } },
        { "once the new service's page shows, texts run there as ever",
            events(on_service_page, service_stopped(), restarting(), new_service_page, script("a")),
            { load_service, "show the bar", "hide the bar", "load " + k_next, "run a" } },
        { "the new address failing brings the start page with the failure text",
            events(on_service_page, service_stopped(), restarting(), load_own(k_next), fail(k_next), finish(), start_page_shown()),
            { load_service, "show the bar", "hide the bar", "load " + k_next, "own load failed", "load the start page",
                "run the failure text" } },
    });
}

// A later launch must not disturb a window that is already right or on its way. The address is
// loaded again only if there is one, no own load is pending, the service has not stopped, and the
// window shows no living document of its origin.
TEST(StartPageLife, a_later_launch_loads_the_services_address_again_when_the_window_does_not_show_it)
{
    const std::string load_service = "load " + std::string(k_service);
    const std::string k_next = "http://127.0.0.1:41240/app/";
    const Events on_service_page = events(start_page_shown(), load_own(k_service), commit(k_service), finish());
    // A crash has already led to a reload, and the load of the service's address still follows it.
    // In the last row the cancelled load leaves the page from port 41234 showing while the service
    // is now at 41240; the origins differ, so the new address is loaded once more. With the bar up
    // and no restart yet, nothing is loaded.
    expect_traces({
        { "showing it: nothing", events(on_service_page, return_to_service()), { load_service } },
        { "another page of its origin: nothing",
            events(on_service_page, commit("http://127.0.0.1:41234/other"), finish(), return_to_service()), { load_service } },
        { "before the handshake: nothing", events(start_page_shown(), return_to_service()), {} },
        { "its load on the way: nothing",
            events(start_page_shown(), load_own(k_service), return_to_service()), { load_service } },
        { "its web process gone: loaded again",
            events(on_service_page, crash(), return_to_service()), { load_service, "reload", load_service } },
        { "back on the start page after its load failed: loaded again",
            events(start_page_shown(), load_own(k_service), fail(k_service), finish(), start_page_shown(), return_to_service()),
            { load_service, "own load failed", "load the start page", "run the failure text", load_service } },
        { "blank: loaded again",
            events(on_service_page, commit("about:blank"), finish(), return_to_service()), { load_service, load_service } },
        { "a stopped service's kept page: left to the restart",
            events(on_service_page, service_stopped(), return_to_service()), { load_service, "show the bar" } },
        { "a kept page that would not leave for the new service: the new address again",
            events(on_service_page, service_stopped(), restarting(), load_own(k_next), cancel(k_next), finish(),
                return_to_service()),
            { load_service, "show the bar", "hide the bar", "load " + k_next, "load " + k_next } },
    });
}

TEST(StartPageLife, tracks_the_shells_own_load_and_the_services_address)
{
    // One object goes through the whole test, so each block starts from the state the block before
    // it left and their order matters. The returned steps are dropped, because only the queries
    // are checked here.
    StartPageLife life;
    EXPECT_FALSE(life.awaits_own_load());
    EXPECT_EQ(life.service_uri(), "");

    (void)life.load_own_url(std::string(k_service));
    EXPECT_TRUE(life.awaits_own_load());
    EXPECT_TRUE(life.is_own_load(k_service));
    // Addresses are compared as URLs and not as plain strings, so a scheme in capitals still
    // matches. The next check shows that a shared origin is not enough: the path has to match too.
    EXPECT_TRUE(life.is_own_load("HTTP://127.0.0.1:41234/app/")) << "the same URL, serialised otherwise";
    EXPECT_FALSE(life.is_own_load("http://127.0.0.1:41234/other"));
    EXPECT_EQ(life.service_uri(), k_service);

    // The commit is at another path than the one asked for, as after a redirect, and still ends
    // the wait for the own load.
    life.committed("http://127.0.0.1:41234/app/redirected");
    EXPECT_FALSE(life.awaits_own_load());
    EXPECT_FALSE(life.is_own_load(k_service));
    EXPECT_EQ(life.service_uri(), k_service) << "the origin stays the app's own after the load";

    (void)life.show_start_page();
    EXPECT_EQ(life.service_uri(), k_service) << "the start page shown again keeps the service's origin";

    (void)life.load_own_url("javascript:alert(1)");
    // The failed address never becomes a pending load, and it also clears the service address that
    // was kept until now, instead of leaving the old origin in force.
    EXPECT_FALSE(life.awaits_own_load());
    EXPECT_EQ(life.service_uri(), "") << "an address that failed at once gives no origin of the app's own";
}

TEST(StartPageLife, knows_the_apps_own_pages_by_their_scheme)
{
    EXPECT_TRUE(is_app_page_uri(k_start_page));
    EXPECT_TRUE(is_app_page_uri("tessarine:anything"));
    EXPECT_FALSE(is_app_page_uri(k_service));
    // The scheme has to end at the colon. A longer scheme that merely begins with the same letters
    // is refused, and so is the bare word without a colon.
    EXPECT_FALSE(is_app_page_uri("tessarinex://localhost/index.html"));
    EXPECT_FALSE(is_app_page_uri("tessarine"));
    EXPECT_FALSE(is_app_page_uri(""));
}

} // namespace
} // namespace tessarine
