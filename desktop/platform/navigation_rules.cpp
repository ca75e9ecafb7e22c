/*
 * Turns URLs into navigation decisions, rebuilds mailto: links, words the notices for stops and
 * filters repeats. Each judge function parses its URL, sorts it by scheme and compares origins
 * through same_origin(); the two request judges share hand_out(), which sends mail links through
 * desktop_mail_uri(). The judges keep no state, so the caller has to pass the service's address
 * each time. RepeatFilter is the one stateful part: a queue in order of time and a set of views
 * into it, which must change together.
 */
#include "platform/navigation_rules.h"

#include "platform/origin.h"
#include "url/percent_encoding.h"
#include "url/url.h"

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

bool is_app_page(std::string_view uri)
{
    auto url = parse_url(uri);
    return url && url->scheme == k_app_scheme;
}

bool is_web_scheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

// Schemes that stay inside the web view and are no business of the desktop:
// stopping them says nothing.
bool is_page_scheme(const std::string& scheme)
{
    // "file" matters here for new windows, which it stops quietly; judge_navigation_request() has
    // already dealt with it before asking.
    return scheme == "about" || scheme == "data" || scheme == "blob" || scheme == "javascript" || scheme == "file"
        || scheme == k_app_scheme;
}

NavigationDecision load()
{
    return { NavigationOutcome::Load, {}, StopReason::Quiet };
}

NavigationDecision stop(StopReason reason = StopReason::Quiet)
{
    return { NavigationOutcome::Stop, {}, reason };
}

// http(s) of another origin, or mailto: the desktop gets it when the user
// asked for it.
NavigationDecision hand_out(const Url& url, bool user_started)
{
    // For http(s) this is reached from new-window requests alone, since judge_navigation_request()
    // loads those the user did not start.
    if (!user_started)
        return stop(StopReason::NotUserStarted);
    if (url.scheme == "mailto")
        return { NavigationOutcome::OpenOnDesktop, desktop_mail_uri(url.href()).value_or(""), StopReason::Quiet };
    return { NavigationOutcome::OpenOnDesktop, url.href(), StopReason::Quiet };
}

// Percent-encodes every byte but letters, digits, "-._~" and `keep`, so a
// mail program reads the text as one value whatever separators it knows.
std::string mail_encoded(std::string_view text, std::string_view keep)
{
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    // Unsigned, so that a byte above 0x7F gives a table index from 0 to 15 below: the bytes C3 A9
    // become "%C3%A9". A '%' is encoded as well, so callers pass decoded text or it would be
    // encoded twice.
    for (unsigned char c : text) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~' || keep.find(char(c)) != std::string_view::npos;
        if (plain) {
            out += char(c);
        } else {
            out += '%';
            out += k_hex[c >> 4];
            out += k_hex[c & 0xF];
        }
    }
    return out;
}

std::string lower(std::string text)
{
    // Touches A to Z alone, whatever the locale: 'S' (83) becomes 's' (115).
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

} // namespace

NavigationDecision judge_navigation_request(const NavigationRequest& request)
{
    auto url = parse_url(request.uri);
    // file: has to be caught before is_page_scheme(), which counts it as a page scheme and would
    // let it load.
    if (!url || url->scheme == "file")
        return stop();
    const std::string& scheme = url->scheme;
    if (is_page_scheme(scheme))
        return load();
    if (is_web_scheme(scheme)) {
        if (same_origin(request.uri, request.service_uri) || !request.user_started)
            return load();
        return hand_out(*url, true);
    }
    if (scheme == "mailto")
        return hand_out(*url, request.user_started);
    return stop(StopReason::NotForDesktop);
}

NavigationDecision judge_new_window_request(const NavigationRequest& request)
{
    auto url = parse_url(request.uri);
    if (!url || is_page_scheme(url->scheme))
        return stop();
    if (is_web_scheme(url->scheme)) {
        if (!same_origin(request.uri, request.service_uri))
            return hand_out(*url, request.user_started);
        // The target is known to be the service's own by now, so what remains to check is who
        // asked. A requester that is empty or has an opaque origin matches nothing and is refused.
        if (!same_origin(request.requester, request.service_uri))
            return stop(StopReason::NotFromTheApp);
        return { NavigationOutcome::LoadInWindow, url->href(), StopReason::Quiet };
    }
    if (url->scheme == "mailto")
        return hand_out(*url, request.user_started);
    return stop(StopReason::NotForDesktop);
}

NavigationDecision judge_main_document(std::string_view uri, std::string_view service_uri)
{
    auto url = parse_url(uri);
    if (!url)
        return stop();
    // A blob: URL is compared by the http(s) URL inside it, so the service's own blob documents
    // load here.
    if (url->scheme == k_app_scheme || same_origin(uri, service_uri))
        return load();
    if (is_web_scheme(url->scheme))
        return stop(StopReason::NotUserStarted);
    return stop();
}

NavigationDecision judge_own_document(std::string_view uri, std::string_view own_uri)
{
    // same_url() is needed beside same_origin() because an address with an opaque origin, such as
    // one of the app's own scheme, has the same origin as nothing, not even itself.
    if (same_url(uri, own_uri) || same_origin(uri, own_uri))
        return load();
    return stop();
}

NavigationDecision judge_committed_document(std::string_view uri, std::string_view service_uri, std::string_view back_uri)
{
    if (service_uri.empty() || is_app_page(uri) || same_url(uri, service_uri) || same_origin(uri, service_uri))
        return load();
    // Going back is chosen only when the entry before is the service's; otherwise it could land on
    // another foreign page, so the service's address is loaded afresh.
    if (same_url(back_uri, service_uri) || same_origin(back_uri, service_uri))
        return { NavigationOutcome::GoBack, {}, StopReason::NotTheAppsPage };
    return { NavigationOutcome::LoadInWindow, std::string(service_uri), StopReason::NotTheAppsPage };
}

std::optional<std::string> desktop_mail_uri(std::string_view uri)
{
    auto url = parse_url(uri);
    if (!url || url->scheme != "mailto")
        return std::nullopt;
    // The fields a mail program fills in for the user to read before
    // sending; "attach" and its kin would send the user's files.
    static constexpr std::array<std::string_view, 4> k_fields = { "subject", "body", "cc", "bcc" };
    // Decoding first and encoding again gives each byte one spelling. "x%3Fattach=1" decodes to
    // "x?attach=1" and goes out as "x%3Fattach%3D1", so an encoded '?' in the address cannot start
    // a query.
    std::string out = "mailto:" + mail_encoded(url_detail::percent_decode(url->pathname()), "@,+!$'()*;:");
    // Becomes '&' only once a field has been written, so the first field kept gets the '?' even
    // when others were skipped before it. "Subject=A%26B&attach=x&cc=a@b" comes out as
    // "?subject=A%26B&cc=a@b".
    char separator = '?';
    std::string_view query = url->query ? std::string_view(*url->query) : std::string_view();
    while (!query.empty()) {
        auto end = query.find('&');
        std::string_view pair = query.substr(0, end);
        // Moves on before the field is judged; otherwise the continue below would meet the same
        // field for ever.
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        auto equals = pair.find('=');
        // Decoded and lowered before the lookup, so "%53ubject" is found as "subject". The name
        // written out is then one of k_fields and needs no encoding. Without an '=' the whole pair
        // is the name and the value is empty.
        std::string name = lower(url_detail::percent_decode(pair.substr(0, equals)));
        if (std::find(k_fields.begin(), k_fields.end(), name) == k_fields.end())
            continue;
        std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        out += separator;
        out += name;
        out += '=';
        // cc and bcc keep '@', ',' and '+' so that a list of addresses stays a list; in subject
        // and body these are encoded too.
        out += mail_encoded(url_detail::percent_decode(value), name == "cc" || name == "bcc" ? "@,+" : "");
        separator = '&';
    }
    return out;
}

namespace {

std::string notice_about(StopReason reason, const std::string& shown)
{
    if (reason == StopReason::NotForDesktop)
        return "tessarine: not opening " + shown + ": only web and mail addresses are handed to the desktop";
    if (reason == StopReason::NotFromTheApp)
        return "tessarine: not opening " + shown + ": the page that asked is not known to be the app's own";
    if (reason == StopReason::NotTheAppsPage)
        return "tessarine: leaving " + shown + ": the window shows only the app's own pages";
    // Left for NotUserStarted: both callers return before this for Quiet, which has no wording
    // here.
    return "tessarine: not opening " + shown + ": the page asked without a click or key from the user";
}

} // namespace

std::string stop_notice_kind(StopReason reason)
{
    if (reason == StopReason::Quiet)
        return {};
    return notice_about(reason, "\u2026");
}

std::string stop_notice(StopReason reason, std::string_view uri)
{
    if (reason == StopReason::Quiet)
        return {};
    // The serialisation is printable ASCII whatever the page wrote; a long
    // one is cut so the notice stays one readable line.
    constexpr std::size_t k_longest = 200;
    std::string shown = parse_absolute_url(uri).value_or(std::string());
    if (shown.size() > k_longest)
        shown = shown.substr(0, k_longest) + "...";
    return notice_about(reason, shown);
}

bool loads_as_document(std::string_view uri)
{
    auto url = parse_url(uri);
    return url && url->scheme != "javascript" && url->scheme != "ws" && url->scheme != "wss";
}

bool same_url(std::string_view a, std::string_view b)
{
    auto first = parse_url(a);
    auto second = parse_url(b);
    // Text that does not parse has no serialisation, so the two are compared byte for byte.
    if (!first || !second)
        return a == b;
    return first->href() == second->href();
}

void RepeatFilter::forget_before(Clock::time_point now)
{
    // Stops at the first entry still in its window, which relies on callers passing times that
    // never go backwards. An entry exactly k_window old is dropped.
    while (!m_passed.empty() && now - m_passed.front().first >= k_window) {
        // Erased before the pop, because the set's view points into the string that pop_front()
        // destroys.
        m_passed_texts.erase(m_passed.front().second);
        m_passed.pop_front();
    }
}

bool RepeatFilter::held_back(std::string_view text, Clock::time_point now)
{
    // Asking also prunes, which is why this is not const.
    forget_before(now);
    return m_passed_texts.contains(text);
}

bool RepeatFilter::pass(std::string_view text, Clock::time_point now)
{
    // Also keeps each text in the queue at most once; with two copies, the first to expire would
    // remove the set's entry for both.
    if (held_back(text, now))
        return false;
    m_passed.emplace_back(now, std::string(text));
    // The view is taken from the queue's own copy, as the caller's text may be gone after this
    // call.
    m_passed_texts.insert(m_passed.back().second);
    return true;
}

} // namespace tessarine
