/*
 * Derives a URL's origin and compares origins by it. The public functions all rest on origin_of(),
 * which gives nothing for opaque origins, and each caller has to treat that as no match.
 */
#include "platform/origin.h"

#include "url/url.h"

namespace tessarine {

namespace {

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
    return Origin { url.scheme, *url.host, url.port };
}

std::string_view without_brackets(std::string_view host)
{
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

char ascii_lower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c;
}

} // namespace

std::optional<Origin> origin_of(std::string_view uri)
{
    auto url = parse_url(uri);
    if (!url)
        return std::nullopt;
    return origin_of(*url);
}

std::string origin_text(const Origin& origin)
{
    std::string text = origin.scheme + "://" + origin.host;
    if (origin.port)
        text += ":" + std::to_string(*origin.port);
    return text;
}

bool same_origin(std::string_view a, std::string_view b)
{
    auto first = origin_of(a);
    // The check on `first` is essential: two empty optionals compare equal, so without it two
    // data: URLs would share an origin.
    return first && first == origin_of(b);
}

bool names_origin_host(std::string_view name, std::string_view uri)
{
    auto origin = origin_of(uri);
    if (!origin)
        return false;
    // The serialised host is already in lower case.
    std::string_view host = without_brackets(origin->host);
    name = without_brackets(name);
    // Equal lengths keep name[i] in range below and rule out a mere prefix.
    if (name.size() != host.size())
        return false;
    for (std::size_t i = 0; i < host.size(); ++i)
        if (ascii_lower(name[i]) != host[i])
            return false;
    return true;
}

} // namespace tessarine
