#pragma once

#include <string>
#include <string_view>

namespace tessarine::url_detail {

// Copies text, replacing every ill-formed UTF-8 sequence with U+FFFD the way
// a decoder with replacement does (one U+FFFD per maximal bad subpart).
std::string repair_utf8(std::string_view text);

bool is_ascii(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Decodes one code point from valid UTF-8 at text[pos] and moves pos past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

} // namespace tessarine::url_detail
