#include "base/utf8.h"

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

struct Sequence {
    std::size_t length; // bytes taken: the whole sequence, or the maximal subpart that one U+FFFD replaces
    bool valid;
};

// Reads the sequence starting at `at`. The ranges of the second byte are the
// ones of the Unicode table of well-formed byte sequences; they exclude
// overlongs, surrogates and code points above U+10FFFF.
Sequence next_sequence(std::string_view bytes, std::size_t at)
{
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80)
        return { 1, true };

    std::size_t continuations = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        continuations = 1;
    } else if (lead == 0xE0) {
        continuations = 2;
        low = 0xA0;
    } else if (lead == 0xED) {
        continuations = 2;
        high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
        continuations = 2;
    } else if (lead == 0xF0) {
        continuations = 3;
        low = 0x90;
    } else if (lead == 0xF4) {
        continuations = 3;
        high = 0x8F;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
        continuations = 3;
    } else {
        return { 1, false }; // a stray continuation byte, C0, C1 or F5..FF
    }

    std::size_t length = 1;
    for (std::size_t i = 0; i < continuations; ++i) {
        std::size_t pos = at + length;
        if (pos >= bytes.size() || byte(pos) < low || byte(pos) > high)
            return { length, false };
        low = 0x80;
        high = 0xBF;
        ++length;
    }
    return { length, true };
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

std::string to_utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    std::string text;
    text.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        Sequence sequence = next_sequence(bytes, at);
        if (sequence.valid)
            text.append(bytes.substr(at, sequence.length));
        else
            text.append(replacement);
        at += sequence.length;
    }
    return text;
}

bool is_ascii(std::string_view text)
{
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

void append_utf8(std::string& out, char32_t code_point)
{
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

char32_t next_code_point(std::string_view text, std::size_t& pos)
{
    auto const lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    char32_t code_point = lead & (0x3F >> continuation);
    while (continuation-- > 0 && pos < text.size())
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    return code_point;
}

std::size_t leading_unicode_whitespace(std::string_view bytes)
{
    auto const* p = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t length = 0;
    while (length < bytes.size()) {
        std::size_t n = whitespace_at(p + length, bytes.size() - length);
        if (n == 0)
            break;
        length += n;
    }
    return length;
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
