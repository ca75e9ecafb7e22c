#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::url_detail {

// RFC 3492 Punycode of one label's code points, without the "xn--" prefix.
// Nothing on overflow (labels far longer than any real one).
std::optional<std::string> punycode_encode(std::u32string_view label);

} // namespace tessarine::url_detail
