#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::url_detail {

// UTS #46 ToASCII as URLs use it (non-transitional, no hyphen, STD3 or DNS
// length checks), on valid UTF-8. Nothing when a label is invalid or the
// result is empty.
//
// The Unicode tables are libidn2's, and libidn2 is stricter in places; those
// labels fail here where the Standard would accept them: a Unicode label with
// a hyphen at either end or in the third and fourth places, one longer than
// 63 octets once encoded, and one that both needs mapping (upper case,
// full-width forms) and holds a symbol that IDNA2008 disallows. Plain ASCII
// labels never meet these limits.
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace tessarine::url_detail
