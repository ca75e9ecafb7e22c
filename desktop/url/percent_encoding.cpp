/*
 * Percent-encodes and decodes URL text byte by byte. Which bytes need escaping is worked out at
 * compile time into a table with one bitmask per ASCII byte, and in_encode_set() tests one bit of
 * it. append_percent_encoded() puts that question for each byte, while percent_decode() relies on
 * hex_value() and ignores the sets. As each byte is judged alone, a caller may pass a multi-byte
 * sequence in pieces and get the same result.
 */
#include "url/percent_encoding.h"

#include <array>

namespace tessarine::url_detail {
namespace {

// One bit per set, for each ASCII byte; bytes from 0x7F up are in every set.
using SetMask = unsigned;

constexpr SetMask bit(EncodeSet set) { return 1u << static_cast<unsigned>(set); }

constexpr SetMask k_all_sets = bit(EncodeSet::c0_control) | bit(EncodeSet::fragment) | bit(EncodeSet::query)
    | bit(EncodeSet::special_query) | bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
constexpr SetMask k_from_query = bit(EncodeSet::query) | bit(EncodeSet::special_query) | bit(EncodeSet::path)
    | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
constexpr SetMask k_from_path = bit(EncodeSet::path) | bit(EncodeSet::userinfo) | bit(EncodeSet::component);
constexpr SetMask k_from_userinfo = bit(EncodeSet::userinfo) | bit(EncodeSet::component);

constexpr std::array<SetMask, 128> make_ascii_table()
{
    std::array<SetMask, 128> table{};
    for (unsigned c = 0; c < 0x20; ++c)
        table[c] = k_all_sets;
    table[0x7F] = k_all_sets;

    // The fragment set and the query sets each add their own characters to
    // the C0 control set; the path set builds on the query set.
    for (char c : {' ', '"', '<', '>', '`'})
        table[static_cast<unsigned char>(c)] |= bit(EncodeSet::fragment);
    // The backtick is left out here: it is in the fragment set but joins this branch only from the
    // path set on.
    for (char c : {' ', '"', '#', '<', '>'})
        table[static_cast<unsigned char>(c)] |= k_from_query;
    table['\''] |= bit(EncodeSet::special_query);
    for (char c : {'?', '^', '`', '{', '}'})
        table[static_cast<unsigned char>(c)] |= k_from_path;
    for (char c : {'/', ':', ';', '=', '@', '[', '\\', ']', '|'})
        table[static_cast<unsigned char>(c)] |= k_from_userinfo;
    // '%' is in the component set alone, so the other sets leave an escape such as "%20" as it is,
    // while component turns it into "%2520".
    for (char c : {'$', '%', '&', '+', ','})
        table[static_cast<unsigned char>(c)] |= bit(EncodeSet::component);
    return table;
}

constexpr auto k_ascii_table = make_ascii_table();

constexpr char k_hex_upper[] = "0123456789ABCDEF";

} // namespace

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool in_encode_set(unsigned char byte, EncodeSet set)
{
    // The table has 128 entries, so this test must come before the lookup.
    if (byte >= 0x80)
        return true;
    return (k_ascii_table[byte] & bit(set)) != 0;
}

void append_percent_encoded(std::string& out, std::string_view utf8, EncodeSet set)
{
    for (char c : utf8) {
        auto const byte = static_cast<unsigned char>(c);
        if (in_encode_set(byte, set)) {
            out.push_back('%');
            // High digit first: 0xE9 gives 14 and then 9, which makes "%E9".
            out.push_back(k_hex_upper[byte >> 4]);
            out.push_back(k_hex_upper[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
}

std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // i + 2 is the last index read, so a cut-off "%4" at the end is copied as it stands.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

} // namespace tessarine::url_detail
