#include "shell/activation_utf8.h"

#include <cstddef>

namespace tessarine {

namespace {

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

} // namespace tessarine
