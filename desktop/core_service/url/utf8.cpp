/*
 * Repairs, tests, writes and reads UTF-8. The repair is a state machine: a lead byte sets how many
 * bytes must follow and the range allowed for the second, well-formed sequences are copied
 * unchanged, and each broken one becomes U+FFFD. Reading single code points does no such checking.
 */
#include "core_service/url/utf8.h"

namespace tessarine::url_detail {

std::string repair_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    char32_t code_point = 0;
    int bytes_needed = 0;
    int bytes_seen = 0;
    // Bounds for the next continuation byte. A lead byte may narrow them for the second byte only;
    // after that they return to 80..BF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    std::size_t sequence_start = 0;

    for (std::size_t i = 0; i < text.size();) {
        auto const byte = static_cast<unsigned char>(text[i]);
        if (bytes_needed == 0) {
            sequence_start = i;
            ++i;
            if (byte <= 0x7F) {
                out.push_back(static_cast<char>(byte));
            } else if (byte >= 0xC2 && byte <= 0xDF) {
                bytes_needed = 1;
                code_point = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                // E0 followed by less than A0 would be an overlong form, and ED followed by more
                // than 9F a surrogate.
                if (byte == 0xE0)
                    lower = 0xA0;
                if (byte == 0xED)
                    upper = 0x9F;
                bytes_needed = 2;
                code_point = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                // F0 needs at least 90 to avoid an overlong form, F4 at most 8F to stay within
                // U+10FFFF.
                if (byte == 0xF0)
                    lower = 0x90;
                if (byte == 0xF4)
                    upper = 0x8F;
                bytes_needed = 3;
                code_point = byte & 0x07;
            } else {
                append_utf8(out, 0xFFFD);
            }
            continue;
        }
        // E2 82 41 gives one U+FFFD for the first two bytes, then "A".
        if (byte < lower || byte > upper) {
            // The bad byte may start the next sequence, so it is read again.
            bytes_needed = bytes_seen = 0;
            lower = 0x80;
            upper = 0xBF;
            append_utf8(out, 0xFFFD);
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        code_point = (code_point << 6) | (byte & 0x3F);
        ++i;
        if (++bytes_seen == bytes_needed) {
            out.append(text.substr(sequence_start, i - sequence_start));
            bytes_needed = bytes_seen = 0;
        }
    }
    // Text that stops inside a sequence gets a single U+FFFD, however many of its bytes were
    // there.
    if (bytes_needed != 0)
        append_utf8(out, 0xFFFD);
    return out;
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

// Needs pos below text.size() and valid UTF-8. Leaves pos just after the sequence, or at the end
// of the text if that comes first.
char32_t next_code_point(std::string_view text, std::size_t& pos)
{
    auto const lead = static_cast<unsigned char>(text[pos++]);
    if (lead < 0x80)
        return lead;
    int continuation = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // The shift leaves the lead byte's payload bits: masks 1F, 0F and 07 for two, three and four
    // bytes.
    char32_t code_point = lead & (0x3F >> continuation);
    while (continuation-- > 0 && pos < text.size())
        code_point = (code_point << 6) | (static_cast<unsigned char>(text[pos++]) & 0x3F);
    return code_point;
}

} // namespace tessarine::url_detail
