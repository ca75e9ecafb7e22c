#pragma once

// What "the same site" means everywhere in the app: where the window may go,
// which page storage belongs to the service, who may show notices. One
// definition, from the app's own URL parser, so no two parts of the app
// disagree about one address (GLib's and WebKit's readings of an address
// differ from it and from each other in places: IPv4 written in hex, a stray
// '%', a blob: URL, an opaque origin spelled like a tuple).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

// A tuple origin: scheme, host and port, each as the URL's serialisation
// spells it (host in lower case, IDNA to ASCII, IPv6 in brackets).
struct Origin {
    std::string scheme;
    std::string host;
    // Absent for the scheme's default port.
    std::optional<std::uint16_t> port;

    bool operator==(const Origin&) const = default;
};

// The origin of the URL `uri` as the web defines it: a tuple for http(s),
// ws(s) and ftp, a blob: URL's that of the http(s) URL inside it. Nothing
// when the origin is opaque (file:, data:, about:, mailto:, the app's own
// scheme and every other one) or `uri` is no URL: an opaque origin is the
// same as no other, so nothing may be granted to it.
std::optional<Origin> origin_of(std::string_view uri);

// "scheme://host" with ":port" unless it is the default one: how web
// engines write an origin, and a URL whose origin it is.
std::string origin_text(const Origin& origin);

// Same scheme, host and port. URLs whose origin is opaque match nothing.
bool same_origin(std::string_view a, std::string_view b);

// Whether `name` is the host of `uri`'s origin, as WebKit names the data it
// keeps for a site: in any case, an IPv6 address with or without brackets.
bool names_origin_host(std::string_view name, std::string_view uri);

} // namespace tessarine
