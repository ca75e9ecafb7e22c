#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessarine {

// Checks UTF-8 as it arrives, in pieces of any size: a sequence may be split
// between two pieces. Rejects overlong forms, surrogates, code points above
// U+10FFFF and stray continuation bytes.
class Utf8Validator {
public:
    static constexpr std::size_t valid = std::string_view::npos;

    // The offset within `bytes` of the first byte that cannot continue valid
    // UTF-8, or `valid`. After a failure the validator is spent.
    std::size_t feed(std::string_view bytes);

    // True between characters, false inside a multi-byte sequence.
    bool at_boundary() const { return m_needed == 0; }

private:
    unsigned m_needed = 0;      // continuation bytes still to come
    unsigned char m_low = 0x80; // range allowed for the next continuation byte
    unsigned char m_high = 0xBF;
};

// Is the whole text valid UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF)?
bool is_valid_utf8(std::string_view text);

// The bytes as UTF-8 text: every ill-formed sequence becomes U+FFFD, one
// replacement per maximal subpart (the WHATWG decoder's rule), so the same
// bytes give the same text wherever they are converted. The result always
// passes is_valid_utf8.
std::string to_utf8_lossy(std::string_view bytes);

bool is_ascii(std::string_view text);

// Appends the UTF-8 encoding of one code point.
void append_utf8(std::string& out, char32_t code_point);

// Decodes one code point from valid UTF-8 at text[pos] and moves pos past it.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// The number of bytes of Unicode white space at the start of `bytes`, which
// may be cut short or invalid after it; a character cut off at the end does not count.
std::size_t leading_unicode_whitespace(std::string_view bytes);

// Removes Unicode white space (the White_Space property) from both ends of valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

} // namespace tessarine
