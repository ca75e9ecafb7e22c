#pragma once

#include <string>
#include <string_view>

namespace tessarine {

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one
// replacement per maximal subpart (the WHATWG decoder's rule), so the same
// bytes give the same text whichever copy of the shell converts them. What it
// gives always passes is_valid_utf8 (core_service/utf8.h).
std::string to_utf8_lossy(std::string_view bytes);

} // namespace tessarine
