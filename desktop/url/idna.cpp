#include "url/idna.h"

#include "base/utf8.h"

#include <unicode/uidna.h>

#include <climits>
#include <memory>

namespace tessarine::url_detail {
namespace {

struct UidnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// Opened once and shared: ICU's UTS #46 object is immutable and safe to use
// from several threads at a time.
const UIDNA* uts46()
{
    static const std::unique_ptr<UIDNA, UidnaClose> idna = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII
                | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        if (U_FAILURE(status)) {
            uidna_close(opened);
            opened = nullptr;
        }
        return std::unique_ptr<UIDNA, UidnaClose>(opened);
    }();
    return idna.get();
}

// What URLs leave out of UTS #46: the hyphen checks and the DNS length
// limits, which ICU reports as errors like any other.
constexpr uint32_t k_allowed_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

struct Uts46Result {
    std::string ascii;
    uint32_t errors = 0;
};

std::optional<Uts46Result> run_uts46(std::string_view domain)
{
    const UIDNA* idna = uts46();
    if (idna == nullptr || domain.size() > INT_MAX)
        return std::nullopt;
    Uts46Result result;
    // Mapping rarely makes a name longer by much; one retry covers the rest.
    result.ascii.resize(domain.size() + 64);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
            result.ascii.data(), static_cast<int32_t>(result.ascii.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            result.ascii.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || length < 0)
            return std::nullopt;
        result.ascii.resize(static_cast<std::size_t>(length));
        result.errors = info.errors & ~k_allowed_errors;
        return result;
    }
    return std::nullopt;
}

bool is_ascii_digits(std::string_view label)
{
    if (label.empty())
        return false;
    for (char c : label) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// ICU 72 holds every label of a name with a right-to-left label to the Bidi
// rule, so "1.<Arabic letter>" fails on its label "1"; newer UTS #46 and the
// browsers accept it. A label of ASCII digits alone is therefore left out of
// the Bidi judgement: the name passes when the rest of it passes on its own.
// A name that ends in such a label is refused later anyway, as a bad IPv4
// address.
bool passes_bidi_without_digit_labels(std::string_view ascii)
{
    std::string rest;
    bool left_out = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = ascii.find('.', start);
        std::string_view label = ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (is_ascii_digits(label)) {
            left_out = true;
        } else {
            if (!rest.empty())
                rest.push_back('.');
            rest.append(label);
        }
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (!left_out)
        return false;
    auto again = run_uts46(rest);
    return again && again->errors == 0;
}

bool starts_with_ace_prefix(std::string_view label)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

// Without hyphen checks, UTS #46 (since Unicode 15.1) refuses a label that
// still begins with "xn--" once decoded, which ICU 72 lets through.
bool has_label_decoding_to_ace_prefix(std::string_view ascii)
{
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = ascii.find('.', start);
        std::string_view label = ascii.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (starts_with_ace_prefix(label)) {
            // Decoding never makes a label longer in bytes than four per code point.
            std::string decoded(label.size() * 4, '\0');
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            int32_t length = uidna_labelToUnicodeUTF8(uts46(), label.data(), static_cast<int32_t>(label.size()),
                decoded.data(), static_cast<int32_t>(decoded.size()), &info, &status);
            if (U_SUCCESS(status) && length >= 0
                && starts_with_ace_prefix(std::string_view(decoded).substr(0, static_cast<std::size_t>(length))))
                return true;
        }
        if (dot == std::string_view::npos)
            return false;
        start = dot + 1;
    }
}

// An ASCII name without a "xn--" label comes out of UTS #46 lowercased and
// otherwise unchanged, so the common case needs no trip through ICU.
bool needs_uts46(std::string_view domain)
{
    if (!is_ascii(domain))
        return true;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = domain.find('.', start);
        if (starts_with_ace_prefix(domain.substr(start)))
            return true;
        if (dot == std::string_view::npos)
            return false;
        start = dot + 1;
    }
}

} // namespace

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    if (!needs_uts46(domain)) {
        if (domain.empty())
            return std::nullopt;
        std::string lowered(domain);
        for (char& c : lowered) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return lowered;
    }

    auto result = run_uts46(domain);
    if (!result)
        return std::nullopt;
    if (result->errors == UIDNA_ERROR_BIDI) {
        if (!passes_bidi_without_digit_labels(result->ascii))
            return std::nullopt;
    } else if (result->errors != 0) {
        return std::nullopt;
    }
    if (result->ascii.empty() || has_label_decoding_to_ace_prefix(result->ascii))
        return std::nullopt;
    return std::move(result->ascii);
}

} // namespace tessarine::url_detail
