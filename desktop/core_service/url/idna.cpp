#include "core_service/url/idna.h"

#include "core_service/url/punycode.h"
#include "base/utf8.h"

#include <idn2.h>

#include <memory>
#include <utility>
#include <vector>

namespace tessarine::url_detail {
namespace {

struct Idn2Free {
    void operator()(char* text) const { idn2_free(text); }
};
using Idn2String = std::unique_ptr<char, Idn2Free>;

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowercase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = ascii_lower(c);
    return out;
}

bool starts_with_ace_prefix(std::string_view label)
{
    return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' && label[2] == '-'
        && label[3] == '-';
}

// Splits on '.' and on the three other full stops that UTS #46 maps to it
// (U+3002, U+FF0E, U+FF61), so that each label can be handled on its own.
std::vector<std::string_view> split_labels(std::string_view domain)
{
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < domain.size()) {
        std::size_t separator_length = 0;
        if (domain[i] == '.') {
            separator_length = 1;
        } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E"
            || domain.substr(i, 3) == "\xEF\xBD\xA1") {
            separator_length = 3;
        }
        if (separator_length == 0) {
            ++i;
            continue;
        }
        labels.push_back(domain.substr(start, i - start));
        i += separator_length;
        start = i;
    }
    labels.push_back(domain.substr(start));
    return labels;
}

struct Idn2Result {
    int code = IDN2_OK;
    std::string output;
};

Idn2Result idn2_lookup(std::string const& label, int flags)
{
    char* raw = nullptr;
    int const code = idn2_lookup_u8(reinterpret_cast<uint8_t const*>(label.c_str()), reinterpret_cast<uint8_t**>(&raw), flags);
    Idn2String output(raw);
    if (code != IDN2_OK)
        return {code, {}};
    if (!output)
        return {IDN2_MALLOC, {}};
    return {IDN2_OK, output.get()};
}

std::optional<std::string> idn2_decode(std::string const& a_label)
{
    char* raw = nullptr;
    int const code = idn2_to_unicode_8z8z(a_label.c_str(), &raw, 0);
    Idn2String output(raw);
    if (code != IDN2_OK || !output)
        return std::nullopt;
    return std::string(output.get());
}

// Joiners and right-to-left letters are valid only in some contexts (the
// CONTEXTJ and bidi rules). The ranges are the blocks of the right-to-left
// scripts, a superset of what the bidi rule looks at.
bool has_contextual_code_point(std::string_view label)
{
    for (std::size_t pos = 0; pos < label.size();) {
        char32_t const c = next_code_point(label, pos);
        if (c == 0x200C || c == 0x200D || (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF)
            || (c >= 0xFE70 && c <= 0xFEFF) || (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF))
            return true;
    }
    return false;
}

// libidn2 checks A-labels against UTS #46 alone when its round trip is
// skipped: the code points must be valid as they stand (not mapped, not
// disallowed) and in NFC. It does not apply the joiner and bidi rules there.
bool passes_a_label_check(std::string const& lowered_a_label)
{
    return idn2_lookup(lowered_a_label, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP).code == IDN2_OK;
}

// For Unicode labels libidn2 applies all of UTS #46, but also IDNA2008's code
// point rules, which refuse symbols that URLs allow (U+2603 SNOWMAN). A label
// refused only for that is tried as an A-label instead; as the joiner and bidi
// rules are then skipped, a label they might concern is refused, so this
// fails rather than give a name that the Standard would not.
bool refused_only_by_idna2008(int code, std::string_view unicode_label, std::string const& lowered_a_label)
{
    return code == IDN2_DISALLOWED && !has_contextual_code_point(unicode_label) && passes_a_label_check(lowered_a_label);
}

std::optional<std::string> unicode_label_to_ascii(std::string_view label)
{
    auto result = idn2_lookup(std::string(label), IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    if (result.code == IDN2_OK)
        return std::move(result.output);
    if (result.code != IDN2_DISALLOWED)
        return std::nullopt;

    std::u32string code_points;
    for (std::size_t pos = 0; pos < label.size();) {
        char32_t const c = next_code_point(label, pos);
        code_points.push_back(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
    }
    auto const encoded = punycode_encode(code_points);
    if (!encoded)
        return std::nullopt;
    auto a_label = "xn--" + *encoded;
    if (!refused_only_by_idna2008(result.code, label, a_label))
        return std::nullopt;
    return a_label;
}

bool is_valid_a_label(std::string const& lowered_label)
{
    if (!passes_a_label_check(lowered_label))
        return false;
    // The decoded label must also pass the joiner and bidi rules, which only
    // libidn2's Unicode path applies.
    auto const decoded = idn2_decode(lowered_label);
    if (!decoded)
        return false;
    int const code = idn2_lookup(*decoded, IDN2_NONTRANSITIONAL).code;
    return code == IDN2_OK || refused_only_by_idna2008(code, *decoded, lowered_label);
}

// libidn2 checks hyphen placement and label length, which URLs do not, so
// plain ASCII labels never reach it.
std::optional<std::string> label_to_ascii(std::string_view label)
{
    if (label.empty())
        return std::string();
    // libidn2 reads C strings; a NUL is invalid in a domain anyway.
    if (label.find('\0') != std::string_view::npos)
        return std::nullopt;
    if (!is_ascii(label))
        return unicode_label_to_ascii(label);
    auto lowered = ascii_lowercase(label);
    if (starts_with_ace_prefix(lowered) && !is_valid_a_label(lowered))
        return std::nullopt;
    return lowered;
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    auto const labels = split_labels(domain);
    if (is_ascii(domain)) {
        bool has_ace_label = false;
        for (auto label : labels)
            has_ace_label = has_ace_label || starts_with_ace_prefix(label);
        if (!has_ace_label) {
            if (domain.empty())
                return std::nullopt;
            return ascii_lowercase(domain);
        }
    }

    std::string result;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        auto const ascii = label_to_ascii(labels[i]);
        if (!ascii)
            return std::nullopt;
        if (i != 0)
            result.push_back('.');
        result += *ascii;
    }
    if (result.empty())
        return std::nullopt;
    return result;
}

} // namespace tessarine::url_detail
