// The UTF-8 helpers against the WHATWG Encoding Standard's decoder: validity,
// lossy conversion (one U+FFFD per error, at the same places), the streaming
// validator under random piece sizes (first bad byte at the decoder's first
// error; at a boundary exactly when no sequence is left open), code point
// reading and writing, and white-space trimming.
//
// Input: the first byte seeds the piece sizes, the rest is the text.

#include "fuzz/reference.h"

#include "base/utf8.h"

#include <algorithm>
#include <random>

using namespace tessarine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    auto decoded = fuzz::whatwg_utf8_decode(bytes);
    bool valid = decoded.error_offsets.empty();

    fuzz::check(is_valid_utf8(bytes) == valid, "is_valid_utf8 differs from the decoder", bytes);
    std::string lossy = to_utf8_lossy(bytes);
    fuzz::check(lossy == fuzz::encode_utf8(decoded.text), "to_utf8_lossy differs from the decoder", bytes);
    fuzz::check(is_valid_utf8(lossy), "to_utf8_lossy gave invalid UTF-8", bytes);

    // The decoder's first error before the end of the input, if any.
    std::size_t first_bad = Utf8Validator::valid;
    if (!valid && decoded.error_offsets.front() < bytes.size())
        first_bad = decoded.error_offsets.front();
    Utf8Validator validator;
    std::minstd_rand random(data[0]);
    std::size_t offset = 0, found = Utf8Validator::valid;
    while (offset < bytes.size()) {
        std::size_t piece = std::min<std::size_t>(bytes.size() - offset, random() % 6);
        std::size_t bad = validator.feed(bytes.substr(offset, piece));
        if (bad != Utf8Validator::valid) {
            found = offset + bad;
            break;
        }
        offset += piece;
    }
    fuzz::check(found == first_bad, "the streaming validator's first bad byte differs from the decoder's", bytes);
    if (first_bad == Utf8Validator::valid)
        fuzz::check(validator.at_boundary() == valid, "the validator's boundary state differs at the end", bytes);

    bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    fuzz::check(is_ascii(bytes) == ascii, "is_ascii is wrong", bytes);

    // On the valid text: code points one by one, re-encoding, trimming.
    std::u32string code_points;
    for (std::size_t pos = 0; pos < lossy.size();)
        code_points.push_back(next_code_point(lossy, pos));
    fuzz::check(code_points == decoded.text, "next_code_point differs from the decoder", bytes);
    std::string encoded;
    for (char32_t c : code_points)
        append_utf8(encoded, c);
    fuzz::check(encoded == lossy, "append_utf8 does not re-encode the text", bytes);
    fuzz::check(std::string(trim_unicode_whitespace(lossy)) == fuzz::reference_trim(lossy), "trimming differs", bytes);
    return 0;
}
