/*
 * Converts between the text of an IPv6 address, without brackets, and its eight 16-bit pieces. The
 * parser walks the text once, fills pieces from the left and remembers where "::" stood, then
 * shifts what followed it to the right end. The serialiser goes the other way and picks the zero
 * run to shorten by itself, so parsing and serialising brings different spellings of an address to
 * one form.
 */
#include "url/ip_address.h"
#include "url/percent_encoding.h"

#include <utility>

namespace tessarine::url_detail {
namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<Ipv6Address> parse_ipv6(std::string_view input)
{
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Gives -1 past the end, so looking ahead needs no bounds checks. Going through unsigned char
    // keeps a byte 0xFF from being taken for that end mark.
    auto const at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        // The "::" itself stands for one zero piece, which is skipped here; compress is the index
        // of the first piece after it.
        compress = ++piece_index;
    }

    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        // The colon after a piece is consumed further down, so one found here is the second of a
        // "::", which may occur only once.
        if (at(pointer) == ':') {
            if (compress)
                return std::nullopt;
            ++pointer;
            compress = ++piece_index;
            continue;
        }

        unsigned value = 0;
        std::size_t length = 0;
        // Takes at most four digits; a fifth is neither a dot nor a colon and is refused below.
        while (length < 4 && at(pointer) != -1 && hex_value(input[pointer]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(input[pointer]));
            ++pointer;
            ++length;
        }

        if (at(pointer) == '.') {
            // An embedded IPv4 address fills the last two pieces.
            if (length == 0)
                return std::nullopt;
            // The digits were read as hex, so the pointer goes back to read them again as decimal.
            pointer -= length;
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(pointer)))
                    return std::nullopt;
                std::optional<unsigned> ipv4_piece;
                while (is_digit(at(pointer))) {
                    auto const number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;  // no leading zeros
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    // Checked after each digit, so the value never grows beyond 2559 before it is
                    // refused.
                    if (*ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:", is an error; in "1::" another colon follows
            // and the next turn handles it.
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }

    if (compress) {
        // Move the pieces after "::" to the end; zeros fill the gap.
        auto swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            // For "1::2" the pieces are 1, 0, 2 with compress at 2, so one swap exchanges pieces 2
            // and 7. Going from the last piece backwards keeps their order.
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must be written out.
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(Ipv6Address const& address)
{
    // Find the first longest run of at least two zero pieces.
    std::optional<std::size_t> compress;
    std::size_t best_length = 1;
    for (std::size_t i = 0; i < address.size();) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < address.size() && address[end] == 0)
            ++end;
        // Starting from a best length of 1 leaves single zeros alone, and the strict comparison
        // keeps the first of two equally long runs.
        if (end - i > best_length) {
            best_length = end - i;
            compress = i;
        }
        i = end;
    }

    static constexpr char k_hex_lower[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (compress && i == *compress) {
            // After an earlier piece its own colon is already written, so one more completes the
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        auto const piece = address[i];
        bool leading = true;
        for (int shift = 12; shift >= 0; shift -= 4) {
            auto const nibble = (piece >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is kept: 0x00a0 gives "a0" and 0 gives
            // "0".
            if (leading && nibble == 0 && shift != 0)
                continue;
            leading = false;
            out.push_back(k_hex_lower[nibble]);
        }
        if (i != 7)
            out.push_back(':');
    }
    return out;
}

} // namespace tessarine::url_detail
