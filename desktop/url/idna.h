#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::url_detail {

// Domain to ASCII as URLs define it, on valid UTF-8: UTS #46 ToASCII with
// CheckBidi, CheckJoiners and nontransitional processing, without STD3 rules,
// hyphen checks or DNS length limits (ICU's implementation). Nothing when a
// label is invalid or the result is empty.
std::optional<std::string> domain_to_ascii(std::string_view domain);

} // namespace tessarine::url_detail
