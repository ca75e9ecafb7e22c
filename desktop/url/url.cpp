/*
 * Turns the stored URL parts back into text; they are already encoded, so nothing is escaped here.
 * href() joins them in the order a URL is written and takes the path from pathname(), while the
 * other getters give single parts or the host with its port. An absent query or fragment differs
 * from an empty one in href(), but not in search() and hash().
 */
#include "url/url.h"

namespace tessarine {

bool Url::is_special() const
{
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp"
        || scheme == "file";
}

std::string Url::href() const
{
    std::string out = scheme;
    out.push_back(':');
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out.push_back(':');
                out += password;
            }
            out.push_back('@');
        }
        out += *host;
        if (port) {
            out.push_back(':');
            out += std::to_string(*port);
        }
    }
    // Without "/." a path starting with an empty segment would read back as
    // an authority ("web+demo:/.//not-a-host/").
    if (!host && !opaque_path && path.size() > 1 && path.front().empty())
        out += "/.";
    out += pathname();
    if (query) {
        out.push_back('?');
        out += *query;
    }
    if (fragment) {
        out.push_back('#');
        out += *fragment;
    }
    return out;
}

std::string Url::protocol() const { return scheme + ":"; }

std::string Url::host_and_port() const
{
    if (!host)
        return {};
    if (!port)
        return *host;
    return *host + ":" + std::to_string(*port);
}

std::string Url::hostname() const { return host.value_or(std::string()); }

std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }

std::string Url::pathname() const
{
    // No '/' is added, so "mailto:x" keeps "x" as its path.
    if (opaque_path)
        return path.empty() ? std::string() : path.front();
    std::string out;
    for (auto const& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::search() const
{
    // An empty query gives "" here, although href() still writes its '?'.
    if (!query || query->empty())
        return {};
    return "?" + *query;
}

std::string Url::hash() const
{
    if (!fragment || fragment->empty())
        return {};
    return "#" + *fragment;
}

} // namespace tessarine
