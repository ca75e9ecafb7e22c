#include "platform/navigation_rules.h"

#include "core_service/url/url.h"

#include <optional>
#include <string>
#include <tuple>

namespace tessarine {

namespace {

using Origin = std::tuple<std::string, std::string, int>;

// The tuple origin of a URL, or nothing when it is opaque.
std::optional<Origin> origin_of(const Url& url)
{
    if (url.scheme == "blob") {
        if (url.path.empty())
            return std::nullopt;
        auto inner = parse_url(url.pathname());
        if (!inner || (inner->scheme != "http" && inner->scheme != "https"))
            return std::nullopt;
        return origin_of(*inner);
    }
    bool tuple_origin = url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss"
        || url.scheme == "ftp";
    if (!tuple_origin || !url.host)
        return std::nullopt;
    return Origin { url.scheme, *url.host, url.port ? int(*url.port) : -1 };
}

bool is_web_scheme(const std::string& scheme)
{
    return scheme == "http" || scheme == "https";
}

} // namespace

NavigationOutcome judge_navigation_request(std::string_view uri)
{
    auto url = parse_url(uri);
    if (!url || url->scheme == "file")
        return NavigationOutcome::Stop;
    const std::string& scheme = url->scheme;
    if (is_web_scheme(scheme) || scheme == "about" || scheme == "data" || scheme == "blob" || scheme == k_app_scheme)
        return NavigationOutcome::Load;
    return NavigationOutcome::OpenOnDesktop;
}

NavigationOutcome judge_new_window_request(std::string_view uri)
{
    auto url = parse_url(uri);
    if (url && (is_web_scheme(url->scheme) || url->scheme == "mailto"))
        return NavigationOutcome::OpenOnDesktop;
    return NavigationOutcome::Stop;
}

NavigationOutcome judge_main_document(std::string_view uri, std::string_view service_uri)
{
    auto url = parse_url(uri);
    if (!url)
        return NavigationOutcome::Stop;
    if (url->scheme == k_app_scheme || same_origin(uri, service_uri))
        return NavigationOutcome::Load;
    if (is_web_scheme(url->scheme))
        return NavigationOutcome::OpenOnDesktop;
    return NavigationOutcome::Stop;
}

bool same_origin(std::string_view a, std::string_view b)
{
    auto first = parse_url(a);
    auto second = parse_url(b);
    if (!first || !second)
        return false;
    auto first_origin = origin_of(*first);
    return first_origin && first_origin == origin_of(*second);
}

bool same_url(std::string_view a, std::string_view b)
{
    auto first = parse_url(a);
    auto second = parse_url(b);
    if (!first || !second)
        return a == b;
    return first->href() == second->href();
}

} // namespace tessarine
