#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::url_detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// Does the last label (ignoring one trailing empty label) look numeric, so that
// the host must be read as IPv4? "1.2.3.4", "foo.0x1", "foo.09" do.
bool ends_in_a_number(std::string_view ascii_domain);

// Parses the IPv4 forms browsers accept: one to four parts, each decimal,
// octal ("0" prefix) or hex ("0x" prefix), the last filling the remaining bytes.
std::optional<std::uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(std::uint32_t address);

// Parses the text between the brackets of an IPv6 host.
std::optional<Ipv6Address> parse_ipv6(std::string_view input);
// Lower-case hex pieces, the first longest run of two or more zero pieces
// compressed to "::"; no brackets.
std::string serialize_ipv6(Ipv6Address const& address);

} // namespace tessarine::url_detail
