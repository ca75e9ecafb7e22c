/*
 * Encodes a label by writing its ASCII characters first, then one variable-length number for each
 * other code point, in ascending code point order. Each number says how far a decoder must step
 * through pairs of code point and position before the next insertion, and adapt() retunes the
 * digit thresholds after each.
 */
#include "core_service/url/punycode.h"

#include <cstdint>
#include <limits>

namespace tessarine::url_detail {
namespace {

constexpr std::uint32_t k_base = 36;
constexpr std::uint32_t k_t_min = 1;
constexpr std::uint32_t k_t_max = 26;
constexpr std::uint32_t k_skew = 38;
constexpr std::uint32_t k_damp = 700;
constexpr std::uint32_t k_initial_bias = 72;
constexpr std::uint32_t k_initial_n = 0x80;

char encode_digit(std::uint32_t digit)
{
    return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time)
{
    delta = first_time ? delta / k_damp : delta / 2;
    delta += delta / points;
    std::uint32_t k = 0;
    while (delta > ((k_base - k_t_min) * k_t_max) / 2) {
        delta /= k_base - k_t_min;
        k += k_base;
    }
    return k + (((k_base - k_t_min + 1) * delta) / (delta + k_skew));
}

} // namespace

std::optional<std::string> punycode_encode(std::u32string_view label)
{
    constexpr auto k_max = std::numeric_limits<std::uint32_t>::max();
    std::string out;
    for (char32_t c : label) {
        if (c < 0x80)
            out.push_back(static_cast<char>(c));
    }
    auto const basic_count = static_cast<std::uint32_t>(out.size());
    std::uint32_t handled = basic_count;
    // The delimiter is written even when nothing follows it: "abc" becomes "abc-", while an empty
    // label stays empty.
    if (basic_count > 0)
        out.push_back('-');

    std::uint32_t n = k_initial_n;
    std::uint32_t delta = 0;
    std::uint32_t bias = k_initial_bias;
    while (handled < label.size()) {
        // The smallest code point not yet handled.
        std::uint32_t m = k_max;
        for (char32_t c : label) {
            if (c >= n && c < m)
                m = c;
        }
        // Dividing keeps the test itself from wrapping. Each step of n costs handled + 1, one for
        // every position in the text placed so far.
        if (m - n > (k_max - delta) / (handled + 1))
            return std::nullopt;
        delta += (m - n) * (handled + 1);
        n = m;
        for (char32_t c : label) {
            if (c < n && ++delta == 0)
                return std::nullopt;
            if (c != n)
                continue;
            // For "bücher" delta is 124 * 6 + 1 = 745 here; the digits 10, 21 and 0 follow, giving
            // "bcher-kva".
            std::uint32_t q = delta;
            for (std::uint32_t k = k_base;; k += k_base) {
                std::uint32_t const t = k <= bias ? k_t_min : k >= bias + k_t_max ? k_t_max : k - bias;
                if (q < t)
                    break;
                out.push_back(encode_digit(t + (q - t) % (k_base - t)));
                q = (q - t) / (k_base - t);
            }
            out.push_back(encode_digit(q));
            bias = adapt(delta, handled + 1, handled == basic_count);
            delta = 0;
            ++handled;
        }
        // Every code point up to n is now placed, so the search resumes above it.
        ++delta;
        ++n;
    }
    return out;
}

} // namespace tessarine::url_detail
