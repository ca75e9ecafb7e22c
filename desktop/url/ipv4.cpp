/*
 * Decides whether a host has to be read as IPv4, parses it into a 32-bit number and writes such a
 * number in dotted form. The decision and the parser share the dot splitting and the number
 * reader, but the decision accepts more: a last label such as "09" counts as numeric although it
 * fails to parse, which lets the caller refuse the host.
 */
#include "url/ip_address.h"

#include <vector>

namespace tessarine::url_detail {
namespace {

// Parts can be arbitrarily long; any value above this is as good as infinite
// for the range checks that follow.
constexpr std::uint64_t k_saturated = std::uint64_t{1} << 40;

// The result has at least one part, so callers may use back() at once: "" gives one empty part and
// "1." gives "1" and an empty one. The parts are views into the input.
std::vector<std::string_view> split_on_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

int digit_value(char c, int radix)
{
    int value = -1;
    if (c >= '0' && c <= '9')
        value = c - '0';
    else if (c >= 'a' && c <= 'f')
        value = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        value = c - 'A' + 10;
    // A digit too large for the radix is refused like any other character: '8' in octal gives -1.
    return value < radix ? value : -1;
}

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    // With nothing after the prefix the value stays 0, so "0x" reads as zero. "010" reads as 8.
    std::uint64_t value = 0;
    for (char c : input) {
        int const digit = digit_value(c, radix);
        if (digit < 0)
            return std::nullopt;
        // Below 2^40, one more step stays far below 64 bits, so the value cannot wrap. Later
        // characters are still checked as digits.
        if (value < k_saturated)
            value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
    }
    return value;
}

} // namespace

bool ends_in_a_number(std::string_view ascii_domain)
{
    auto parts = split_on_dots(ascii_domain);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    // Only the "0x" form can still make it a number: decimal and octal digits
    // were covered above.
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input)
{
    auto parts = split_on_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;

    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto const number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // The last part fills all the bytes the earlier parts left over.
    auto const last_limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    // With one part the limit is 2^32, with two 2^24, and with four 256.
    if (numbers.back() >= last_limit)
        return std::nullopt;

    std::uint64_t address = numbers.back();
    // "127.1" starts from 1 and adds 127 << 24, giving 0x7F000001, which is 127.0.0.1.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0)
            out.push_back('.');
    }
    return out;
}

} // namespace tessarine::url_detail
