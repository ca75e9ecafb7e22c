#include "core_service/utf8.h"

#include <cstdint>
#include <cstring>

namespace tessarine {

namespace {

// Sixteen bytes at a time: most of what a service prints is ASCII, and this
// lets the validator skip it without looking at each byte.
bool sixteen_ascii_bytes(const unsigned char* p)
{
    std::uint64_t a;
    std::uint64_t b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 8, 8);
    return ((a | b) & 0x8080808080808080u) == 0;
}

bool is_ascii_whitespace(unsigned char b)
{
    return b == 0x20 || (b >= 0x09 && b <= 0x0D);
}

// Length of the white-space character that starts at p (n bytes left), or 0.
// The non-ASCII members of White_Space are U+0085 and U+00A0 (two bytes),
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000 (three).
std::size_t whitespace_at(const unsigned char* p, std::size_t n)
{
    unsigned char b = p[0];
    if (b < 0x80)
        return is_ascii_whitespace(b) ? 1 : 0;
    if (b == 0xC2)
        return n >= 2 && (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
    if (n < 3)
        return 0;
    switch (b) {
    case 0xE1:
        return p[1] == 0x9A && p[2] == 0x80 ? 3 : 0;
    case 0xE2:
        if (p[1] == 0x80)
            return (p[2] >= 0x80 && p[2] <= 0x8A) || p[2] == 0xA8 || p[2] == 0xA9 || p[2] == 0xAF ? 3 : 0;
        return p[1] == 0x81 && p[2] == 0x9F ? 3 : 0;
    case 0xE3:
        return p[1] == 0x80 && p[2] == 0x80 ? 3 : 0;
    default:
        return 0;
    }
}

// Length of the white-space character that ends just before p + n, or 0. In
// valid UTF-8 a lead byte two or three places from the end starts the last
// character, so matching from there is enough.
std::size_t whitespace_before(const unsigned char* p, std::size_t n)
{
    unsigned char last = p[n - 1];
    if (last < 0x80)
        return is_ascii_whitespace(last) ? 1 : 0;
    if (n >= 2 && p[n - 2] == 0xC2)
        return last == 0x85 || last == 0xA0 ? 2 : 0;
    if (n >= 3 && whitespace_at(p + n - 3, 3) == 3)
        return 3;
    return 0;
}

} // namespace

std::size_t Utf8Validator::feed(std::string_view bytes)
{
    auto const* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t const n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        if (m_needed == 0) {
            while (n - i >= 16 && sixteen_ascii_bytes(p + i))
                i += 16;
            if (i == n)
                break;
            unsigned char b = p[i];
            if (b < 0x80) {
                ++i;
                continue;
            }
            // Second-byte ranges from the well-formed sequences table: E0 and F0
            // exclude overlongs, ED excludes surrogates, F4 stops at U+10FFFF.
            if (b < 0xC2) {
                return i; // a stray continuation byte, or an overlong C0/C1 lead
            } else if (b < 0xE0) {
                m_needed = 1;
            } else if (b < 0xF0) {
                m_needed = 2;
                m_low = b == 0xE0 ? 0xA0 : 0x80;
                m_high = b == 0xED ? 0x9F : 0xBF;
            } else if (b < 0xF5) {
                m_needed = 3;
                m_low = b == 0xF0 ? 0x90 : 0x80;
                m_high = b == 0xF4 ? 0x8F : 0xBF;
            } else {
                return i;
            }
            ++i;
        } else {
            unsigned char b = p[i];
            if (b < m_low || b > m_high)
                return i;
            m_low = 0x80;
            m_high = 0xBF;
            --m_needed;
            ++i;
        }
    }
    return valid;
}

bool is_valid_utf8(std::string_view text)
{
    Utf8Validator validator;
    return validator.feed(text) == Utf8Validator::valid && validator.at_boundary();
}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    auto const* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end) {
        std::size_t n = whitespace_at(p + begin, end - begin);
        if (n == 0)
            break;
        begin += n;
    }
    while (end > begin) {
        std::size_t n = whitespace_before(p + begin, end - begin);
        if (n == 0)
            break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

} // namespace tessarine
