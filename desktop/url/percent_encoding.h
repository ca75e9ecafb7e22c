#pragma once

#include <string>
#include <string_view>

namespace tessarine::url_detail {

// The percent-encode sets, each a superset of the one before it (the two
// query sets and the fragment set branch off the C0 control set).
enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
    component,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// The value of an ASCII hex digit, or -1.
int hex_value(char c);

// Appends UTF-8 text, percent-encoding each byte that the set holds. Bytes of
// multi-byte sequences are always encoded, as every set holds them.
void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set);

// Replaces every "%XX" with the byte it names; other bytes, and '%' not
// followed by two hex digits, pass through unchanged.
std::string percent_decode(std::string_view text);

} // namespace tessarine::url_detail
