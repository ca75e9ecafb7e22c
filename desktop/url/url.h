#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// A parsed URL as the WHATWG URL Standard models it. Every string member is
// already in its serialised (percent-encoded, ASCII) form.
struct Url {
    std::string scheme;   // lower case, without the ':'
    std::string username;
    std::string password;
    // The serialised host: a domain, dotted IPv4, "[IPv6]", an opaque host or
    // the empty host. Absent for URLs without an authority ("mailto:x").
    std::optional<std::string> host;
    // Absent when omitted or equal to the scheme's default port.
    std::optional<std::uint16_t> port;
    // Path segments. With opaque_path ("mailto:x", "data:..."), exactly one
    // element holding the whole opaque path.
    std::vector<std::string> path;
    bool opaque_path = false;
    std::optional<std::string> query;     // without the '?'
    std::optional<std::string> fragment;  // without the '#'

    // ftp, file, http, https, ws or wss.
    bool is_special() const;

    bool operator==(const Url&) const = default;

    // The full serialisation.
    std::string href() const;

    // The components as the DOM's URL object shows them.
    std::string protocol() const;       // "https:"
    std::string host_and_port() const;  // "example.com:8080"
    std::string hostname() const;       // "example.com"
    std::string port_text() const;      // "8080", or "" without a port
    std::string pathname() const;       // "/a/b", or the opaque path
    std::string search() const;         // "?q", or "" when the query is absent or empty
    std::string hash() const;           // "#f", or "" when the fragment is absent or empty
};

// Runs the basic URL parser on UTF-8 input, resolving it against base when one
// is given. Nothing when the input is not a valid URL. Never throws; invalid
// UTF-8 is read as if each bad sequence were U+FFFD.
std::optional<Url> parse_url(std::string_view input, const Url* base = nullptr);

// Parses input as an absolute URL (no base) and gives its serialisation.
std::optional<std::string> parse_absolute_url(std::string_view input);

} // namespace tessarine
