#pragma once

// Small, slow, obviously-right versions of the rules the product code
// implements quickly. The fuzz targets compare the two.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::fuzz {

// Stops the run with a message libFuzzer keeps beside the crashing input.
[[noreturn]] inline void fail(const char* what, std::string_view detail = {})
{
    std::fprintf(stderr, "property broken: %s\n", what);
    if (!detail.empty())
        std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size() > 2000 ? 2000 : detail.size()), detail.data());
    std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {})
{
    if (!ok)
        fail(what, detail);
}

// The WHATWG Encoding Standard's UTF-8 decoder, step by step as written
// there: every error gives one U+FFFD, and the byte that showed the error is
// read again when it was not part of the bad sequence.
struct WhatwgDecoded {
    std::u32string text;
    std::vector<std::size_t> error_offsets; // the byte at which each error was found; size() at the end
};

inline WhatwgDecoded whatwg_utf8_decode(std::string_view bytes)
{
    WhatwgDecoded out;
    char32_t code_point = 0;
    int needed = 0, seen = 0;
    unsigned lower = 0x80, upper = 0xBF;
    std::size_t i = 0;
    while (true) {
        if (i == bytes.size()) {
            if (needed != 0) {
                out.text.push_back(0xFFFD);
                out.error_offsets.push_back(i);
            }
            return out;
        }
        unsigned byte = static_cast<unsigned char>(bytes[i]);
        if (needed == 0) {
            ++i;
            if (byte <= 0x7F) {
                out.text.push_back(byte);
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0)
                    lower = 0xA0;
                if (byte == 0xED)
                    upper = 0x9F;
                needed = 2;
                code_point = byte & 0xF;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0)
                    lower = 0x90;
                if (byte == 0xF4)
                    upper = 0x8F;
                needed = 3;
                code_point = byte & 0x7;
            } else {
                out.text.push_back(0xFFFD);
                out.error_offsets.push_back(i - 1);
            }
            continue;
        }
        if (byte < lower || byte > upper) {
            code_point = 0;
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out.text.push_back(0xFFFD);
            out.error_offsets.push_back(i);
            continue; // the byte is read again
        }
        ++i;
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        if (++seen == needed) {
            out.text.push_back(code_point);
            code_point = 0;
            needed = seen = 0;
        }
    }
}

inline bool reference_valid_utf8(std::string_view bytes)
{
    return whatwg_utf8_decode(bytes).error_offsets.empty();
}

inline std::string encode_utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Unicode's White_Space property (PropList.txt).
inline bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims White_Space from both ends of valid UTF-8, by decoding it.
inline std::string reference_trim(std::string_view valid_utf8)
{
    std::u32string text = whatwg_utf8_decode(valid_utf8).text;
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_white_space(text[begin]))
        ++begin;
    while (end > begin && is_white_space(text[end - 1]))
        --end;
    return encode_utf8(std::u32string_view(text).substr(begin, end - begin));
}

} // namespace tessarine::fuzz
