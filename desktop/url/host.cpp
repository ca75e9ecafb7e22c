/*
 * Turns the raw host text of a URL into its serialised form, or into nothing when it is invalid. A
 * leading bracket leads to the IPv6 parser for any scheme; other hosts of non-special schemes are
 * only checked and percent-encoded. Special hosts are decoded, mapped to ASCII, checked and then
 * tried as IPv4, in that order, so that a forbidden character produced by an escape or by the
 * mapping is still caught.
 */
#include "url/host.h"

#include "url/idna.h"
#include "url/ip_address.h"
#include "url/percent_encoding.h"
#include "base/utf8.h"

namespace tessarine::url_detail {
namespace {

bool is_forbidden_host_code_point(unsigned char c)
{
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c)
{
    // Decoding happens once, before this check: "a%2541" becomes "a%41", and the remaining percent
    // sign makes the host invalid.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

std::optional<std::string> parse_opaque_host(std::string_view input)
{
    for (char c : input) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    std::string out;
    append_percent_encoded(out, input, EncodeSet::c0_control);
    return out;
}

} // namespace

std::optional<std::string> parse_host(std::string_view input, bool is_special)
{
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::nullopt;
        auto const address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return "[" + serialize_ipv6(*address) + "]";
    }
    if (!is_special)
        return parse_opaque_host(input);

    // Escapes may hide any byte, so the decoded text is repaired like input.
    auto const domain = to_utf8_lossy(percent_decode(input));
    auto ascii_domain = domain_to_ascii(domain);
    if (!ascii_domain)
        return std::nullopt;
    for (char c : *ascii_domain) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    if (ends_in_a_number(*ascii_domain)) {
        auto const address = parse_ipv4(*ascii_domain);
        if (!address)
            return std::nullopt;
        return serialize_ipv4(*address);
    }
    return ascii_domain;
}

} // namespace tessarine::url_detail
