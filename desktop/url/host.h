#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::url_detail {

// The host parser: input is the raw host text of a URL (valid UTF-8, may hold
// percent escapes). Special schemes get domain, IPv4 and IPv6 hosts; the
// others get IPv6 or an opaque host. Gives the serialised host, or nothing
// when the host is invalid.
std::optional<std::string> parse_host(std::string_view input, bool is_special);

} // namespace tessarine::url_detail
