#pragma once

// Where the app's window may go, and what a page may make the desktop do.
// The service's page stays in window `main`; what lies outside its origin
// belongs to the desktop (the user's browser, mail program), but only when
// the user asked for it and only as a web or mail address; files dropped on
// the window never replace the app. Plain functions of URLs: the GTK
// component asks them at the web view's decision points. The shell's own
// loads (the start page, the handshake's URL, a reload after a crash) are
// let through before any of them is asked.

#include "config/app_context.h"

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace tessarine {


enum class NavigationOutcome {
    Load,          // the web view goes there
    LoadInWindow,  // window `main` loads it in place of a new window
    OpenOnDesktop, // the desktop's default handler gets the URL; the window stays
    Stop,          // nothing happens, the window stays as it is
    GoBack,        // the window returns to the document it has just left
};

// Why a navigation stopped, which decides the line on standard error.
enum class StopReason {
    Quiet,          // nothing worth a line: a dropped file, an empty new window
    NotForDesktop,  // a scheme the desktop is never handed
    NotUserStarted, // leaving the app without the user's click or key
    NotFromTheApp,  // the service's page in place of the app's, asked for by a page not known to be the app's
    NotTheAppsPage, // the window's own page left the app's pages
};

struct NavigationDecision {
    NavigationOutcome outcome = NavigationOutcome::Stop;
    // For OpenOnDesktop what the desktop gets (a mailto: reduced to its
    // harmless fields), for LoadInWindow what the window loads.
    std::string uri;
    StopReason reason = StopReason::Quiet;

    bool operator==(const NavigationDecision&) const = default;
};

struct NavigationRequest {
    std::string_view uri;
    // The URL the shell loaded from the handshake; empty before it.
    std::string_view service_uri;
    // The web view says a click or key started it, and the shell saw that
    // press itself.
    bool user_started = false;
    // The page that asked, as the request's Referer names it (the asking
    // document's origin or URL); empty when it names none. WebKit says
    // nothing else about which frame asked, and a page cannot make it name
    // an origin other than its own.
    std::string_view requester;
};

// A navigation of any frame, before anything is fetched (the web view does
// not say here whether the main frame or an embedded one navigates).
// Within the service's origin and the app's own pages: load. http(s)
// elsewhere: the desktop when the user started it, so the outside server
// hears nothing from the app; otherwise load, since it may be an embedded
// frame showing its own site (a main frame is stopped when the document
// arrives). mailto: only when the user started it; file: stops (a dropped
// file); every other scheme stops with a line on standard error.
NavigationDecision judge_navigation_request(const NavigationRequest& request);

// A request for a new window: window.open, target=_blank, a middle-click.
// No window is ever made. The service's own pages load in window `main`
// when the service's own page asked (the window's load would otherwise
// carry the app's cookies for another site's request, as if the user had
// typed the address); asked by anything else, or by a page that names
// itself to no one, they stop with a line on standard error. http(s)
// elsewhere and mailto: go to the desktop when the user started them; the
// rest stop.
NavigationDecision judge_new_window_request(const NavigationRequest& request);

// A document for the main frame has arrived from `uri` (after redirects).
// Within the service's origin and the app's own pages: load; anything else
// stops (a user's click to another site was handed out at the request).
NavigationDecision judge_main_document(std::string_view uri, std::string_view service_uri);

// The main frame's document for the shell's own load has arrived from
// `uri`, after any redirects. It loads from the address the shell asked
// for or, redirected, from that address's origin; a redirect anywhere else
// stops, and the load fails as one that could not be reached.
NavigationDecision judge_own_document(std::string_view uri, std::string_view own_uri);

// The main frame has committed a document from `uri` without a decision
// above (about: documents are never asked about as the main frame's).
// The start page and the service's origin stay (and the service's address
// itself, whatever its scheme); anything else makes the window go back
// when the document it left was the service's (`back_uri`, the entry
// before), or else load the service's address again. Nothing before the
// handshake.
NavigationDecision judge_committed_document(std::string_view uri, std::string_view service_uri, std::string_view back_uri);

// A mailto: URL with only the address and the subject, body, cc and bcc
// fields, each re-encoded so no mail program can read another field into
// them. Nothing when `uri` is not a mailto: URL.
std::optional<std::string> desktop_mail_uri(std::string_view uri);

// The line for standard error (without its LF) when a navigation stops for
// `reason`; empty for a quiet stop.
std::string stop_notice(StopReason reason, std::string_view uri);
// The same line with "…" for the address: what the lines for one reason
// have in common, by which they are counted (LinePace).
std::string stop_notice_kind(StopReason reason);

// Whether the web view can show the URL as a document when the shell loads
// it: a javascript: URL would run in the page shown, and ws:/wss: leave an
// empty page behind.
bool loads_as_document(std::string_view uri);

// The same URL once both are serialised (WebKit hands back what it was
// given in its own serialisation).
bool same_url(std::string_view a, std::string_view b);

// Lets the same text through once within k_window: a page that asks for
// the same hand-out or provokes the same complaint over and over reaches
// the desktop or standard error once.
class RepeatFilter {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration k_window = std::chrono::seconds(5);

    // True when `text` has not passed within k_window before `now`. A text
    // held back does not start its window again.
    [[nodiscard]] bool pass(std::string_view text, Clock::time_point now);
    // Whether `text` passed within k_window before `now` (pass would hold it
    // back), without letting it pass.
    [[nodiscard]] bool held_back(std::string_view text, Clock::time_point now);

private:
    void forget_before(Clock::time_point now);

    // What passed, oldest first; nothing older than k_window is kept. A
    // deque never moves its elements when growing or shrinking at its ends,
    // so the views below stay valid while their texts are here.
    std::deque<std::pair<Clock::time_point, std::string>> m_passed;
    std::unordered_set<std::string_view> m_passed_texts;
};

} // namespace tessarine
