/*
 * Tests URL parsing and serialisation from three sides: JSON case files, tables of single URLs,
 * and random input. The case-file tests gather their failures as text and report them together at
 * the end, so one bad case does not hide the others. What the parser accepts there is also
 * serialised and parsed again through reparse_problem. The tables check parse_absolute_url, which
 * gives the serialised text or nothing, and the random test needs no expected values because it
 * only asks that a serialisation be stable.
 */
#include "url/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine {
namespace {

// Quotes and escapes text for failure messages, so control characters stay visible. The replace
// handler matters because test input may be invalid UTF-8, on which the default handler throws.
std::string shown(std::string const& text)
{
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A file that cannot be opened gives an empty array, which the callers' checks on the number of
// cases turn into a failure. Malformed JSON throws from parse instead.
nlohmann::json load_data(char const* name)
{
    std::ifstream file(std::string(TESSARINE_TEST_SOURCE_DIR "/data/") + name);
    if (!file)
        return nlohmann::json::array();
    return nlohmann::json::parse(file);
}

std::string report(std::vector<std::string> const& failures)
{
    std::string text;
    for (auto const& failure : failures)
        text += failure + "\n";
    return text;
}

// Serialising an accepted URL and parsing that again must give the same URL,
// member for member. Empty when it does.
std::string reparse_problem(Url const& url)
{
    auto const href = url.href();
    auto const again = parse_url(href);
    if (!again)
        return shown(href) + " does not parse again";
    if (!(*again == url))
        return shown(href) + " parses again to " + shown(again->href()) + " with other members";
    return {};
}

// What differs between a parsed URL and one expected object of the test data;
// empty when they agree.
std::string compare(nlohmann::json const& expected, std::optional<Url> const& url)
{
    // The failure flag is absent from cases that should parse, hence the default of false. This
    // has to come first, since a failing case need not carry the components read below.
    if (expected.value("failure", false))
        return url ? "expected failure, got " + shown(url->href()) : std::string();
    if (!url)
        return "expected " + shown(expected.at("href").get<std::string>()) + ", got failure";

    // The keys are the names used in the test data. The host entry is compared with the port
    // included, the hostname entry without it.
    std::pair<char const*, std::string> const actual[] = {
        {"href", url->href()},
        {"protocol", url->protocol()},
        {"username", url->username},
        {"password", url->password},
        {"host", url->host_and_port()},
        {"hostname", url->hostname()},
        {"port", url->port_text()},
        {"pathname", url->pathname()},
        {"search", url->search()},
        {"hash", url->hash()},
    };
    std::string problems;
    for (auto const& [component, value] : actual) {
        // A component missing from the data makes at() throw, so an incomplete case cannot pass
        // unnoticed.
        auto const want = expected.at(component).get<std::string>();
        if (want != value)
            problems += std::string(component) + ": expected " + shown(want) + ", got " + shown(value) + "; ";
    }
    return problems;
}

TEST(UrlConformance, parses_every_case_of_the_url_test_data_and_reparses_what_it_accepts)
{
    auto const cases = load_data("urltestdata.json");

    int total = 0;
    int passed = 0;
    int accepted = 0;
    std::vector<std::string> failures;
    for (auto const& item : cases) {
        if (!item.is_object())
            continue;  // comments
        // Counted before the base is parsed, so a case whose base fails still lowers the share
        // that passes.
        ++total;
        auto const input = item.at("input").get<std::string>();
        std::string label = shown(input);

        std::optional<Url> base;
        // A base that is absent or null means the input is parsed on its own.
        if (item.contains("base") && item.at("base").is_string()) {
            auto const base_text = item.at("base").get<std::string>();
            label += " against " + shown(base_text);
            base = parse_url(base_text);
            if (!base) {
                failures.push_back(label + ": the base does not parse");
                continue;
            }
        }

        // The optional is declared outside the block above because the parser gets a pointer into
        // it, which must stay valid during this call.
        auto const url = parse_url(input, base ? &*base : nullptr);
        auto problem = compare(item, url);
        if (url) {
            ++accepted;
            // The round trip is checked even if the components were wrong, so one case can report
            // both problems.
            if (auto reparse = reparse_problem(*url); !reparse.empty())
                problem += "round trip: " + reparse;
        }
        if (problem.empty())
            ++passed;
        else
            failures.push_back(label + ": " + problem);
    }

    std::cout << passed << " of " << total << " URL test cases pass; " << accepted << " accepted and reparsed\n";
    // Without this bound an unreadable file would leave no cases and the test would pass with
    // nothing checked.
    EXPECT_GT(total, 800) << "the test data looks truncated";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failing cases:\n" << report(failures);
}

// The host cases: "https://" + input + "/x" parses with exactly the expected
// host, or fails where the expected output is null.
TEST(UrlConformance, reads_every_host_of_the_to_ascii_test_data_and_reparses_what_it_accepts)
{
    auto const cases = load_data("toascii.json");

    int total = 0;
    std::vector<std::string> failures;
    for (auto const& item : cases) {
        if (!item.is_object())
            continue;  // the comment
        ++total;
        auto const input = item.at("input").get<std::string>();
        // The added path marks where the host ends and gives the whole serialisation a known form.
        auto const url = parse_url("https://" + input + "/x");
        auto const& output = item.at("output");
        if (output.is_null()) {
            if (url)
                failures.push_back(shown(input) + ": expected failure, got " + shown(url->href()));
            continue;
        }
        auto const expected = output.get<std::string>();
        if (!url) {
            failures.push_back(shown(input) + ": expected " + shown(expected) + ", got failure");
            continue;
        }
        // Checking the whole text as well catches input that spills into user name, port or path
        // while the host name still looks right.
        if (url->hostname() != expected || url->href() != "https://" + expected + "/x")
            failures.push_back(shown(input) + ": expected " + shown(expected) + ", got " + shown(url->href()));
        if (auto reparse = reparse_problem(*url); !reparse.empty())
            failures.push_back(shown(input) + ": round trip: " + reparse);
    }
    // As above, this bound stops a missing file from passing as zero failures.
    EXPECT_GT(total, 40) << "the test data looks truncated";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failing cases:\n" << report(failures);
}

// One row for both tables below; an expected value of nullopt means the input must be rejected.
struct AbsoluteRow {
    char const* name;
    std::string input;
    std::optional<std::string> expected;
};

// What the handshake relies on: the service's URL is parsed without a base and
// its serialisation is what the window loads.
TEST(ParseAbsoluteUrl, serialises_or_rejects_handshake_urls)
{
    AbsoluteRow const rows[] = {
        {"loopback_with_port_unchanged", "http://127.0.0.1:8080/", "http://127.0.0.1:8080/"},
        {"relative_path_fails", "/relative", std::nullopt},
        {"empty_fails", "", std::nullopt},
        {"scheme_and_host_lowered_path_added", "HTTP://Example.COM", "http://example.com/"},
        {"non_special_scheme_keeps_its_form", "tessarine://localhost/index.html", "tessarine://localhost/index.html"},
        {"default_port_dropped", "https://localhost:443/app", "https://localhost/app"},
        {"port_above_range_fails", "http://127.0.0.1:65536/", std::nullopt},
        {"surrounding_white_space_stripped", "  http://localhost:3000/app?x=1#top\r\n", "http://localhost:3000/app?x=1#top"},
        {"ipv6_loopback_compressed", "http://[0:0:0:0:0:0:0:1]:9000/", "http://[::1]:9000/"},
        {"numeric_ipv4_forms_normalised", "http://0x7f.1:80/", "http://127.0.0.1/"},
        {"host_with_space_fails", "http://local host/", std::nullopt},
        // A bare "host:port" is a URL with scheme "localhost" and an opaque path.
        {"host_and_port_alone_is_an_opaque_url", "localhost:8080", "localhost:8080"},
        {"invalid_utf8_read_as_replacement", "http://a/\xFF", "http://a/%EF%BF%BD"},
        {"invalid_utf8_in_host_fails", "http://a\xC3/", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_absolute_url(row.input), row.expected);
    }
}

// Domains follow UTS #46 as URLs use it, not IDNA2008's stricter rules. The
// last rows were each read differently by a former domain library.
TEST(ParseAbsoluteUrl, reads_domains_the_way_browsers_do)
{
    // Mapping comes before the look at the xn-- prefix: full-width U+FF38 U+FF2E become "xn", so
    // that label is then read as already encoded. Variation selectors map to nothing, which is why
    // the heart and the snowman encode as if alone. The label of 80 letters exceeds the DNS limit
    // of 63, which is not enforced here.
    AbsoluteRow const rows[] = {
        {"hyphen_at_label_start_allowed", "http://-x.example/", "http://-x.example/"},
        {"hyphens_in_third_and_fourth_place_allowed", "http://ab--c.example/", "http://ab--c.example/"},
        {"label_over_63_octets_allowed", "http://" + std::string(80, 'a') + ".example/",
            "http://" + std::string(80, 'a') + ".example/"},
        {"symbol_outside_idna2008_encoded", "http://💩.la/", "http://xn--ls8h.la/"},
        {"a_label_of_symbol_kept", "http://XN--LS8H.la/", "http://xn--ls8h.la/"},
        {"unicode_label_mapped_and_encoded", "http://Bücher.example/", "http://xn--bcher-kva.example/"},
        {"a_label_of_unmapped_capital_fails", "http://xn--lca.example/", std::nullopt},
        {"a_label_with_joiner_out_of_context_fails", "http://xn--ab-m1t.example/", std::nullopt},
        {"invalid_punycode_fails", "http://xn--a.example/", std::nullopt},
        {"emoji_with_variation_selector", "http://\u2764\uFE0F.ws/", "http://xn--qei.ws/"},
        {"symbol_with_text_selector", "http://\u2603\uFE0E.net/", "http://xn--n3h.net/"},
        {"full_width_a_label_mapped_first", "http://\uFF38\uFF2E--ls8h/", "http://xn--ls8h/"},
        {"full_width_letter_beside_symbol", "http://\uFF41\u2020/", "http://xn--a-xhn/"},
        {"dollar_sign_allowed_without_std3_rules", "http://\u00FC$/", "http://xn--$-dha/"},
        {"a_label_spelt_with_kelvin_sign_fails", "http://xn--\u212Anknpkf/", std::nullopt},
        {"a_label_that_decodes_to_disallowed_fails", "http://xn--pkkxnc/", std::nullopt},
        {"digit_label_before_arabic_label", "http://1.\u064A/", "http://1.xn--mhb/"},
        {"a_label_that_decodes_to_an_ace_prefix_fails", "http://xn--xn--a-ecp/", std::nullopt},
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(parse_absolute_url(row.input), row.expected);
    }
}

// The serialisation of a parsed URL must parse back to itself; a broken state
// transition or escape usually shows up here first. Inputs are a scheme (or
// none, for the relative forms) and tokens that steer the parser into its
// corners, drawn with a fixed seed.
TEST(ParseUrl, reparsing_a_serialisation_gives_it_back)
{
    // Special schemes, the file scheme and two non-special ones take different paths through a URL
    // parser. The empty entry leaves most inputs relative, so they need one of the bases below.
    std::array<std::string_view, 6> const schemes = {"", "http:", "HTTPS:", "file:", "sc:", "web+demo:"};
    std::array<std::string_view, 30> const tokens = {"//", "/", "\\", "?", "#", "@", ":", "[", "]", "::1", ".", "..",
        "%2e", "%", "%41", "a", "B", "0x", "1", "99999", "C:", "c|", " ", "\t", "\xC3\xB1", "xn--", "localhost", "\x01",
        "'", "^"};
    // This base has every component filled, so whatever a relative input inherits or drops shows
    // in the result. The file base adds a drive letter, which has rules of its own.
    auto const base = parse_url("http://user:pw@example.org:81/dir/file?q#f");
    ASSERT_TRUE(base);
    auto const file_base = parse_url("file:///C:/dir/file");
    ASSERT_TRUE(file_base);

    // The generator's sequence is fixed by the C++ standard but the distributions are not, so a
    // failing input repeats with the same standard library and may differ with another.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<std::size_t> pick_scheme(0, schemes.size() - 1);
    std::uniform_int_distribution<std::size_t> pick_token(0, tokens.size() - 1);
    std::uniform_int_distribution<int> length(1, 6);
    std::vector<std::string> failures;
    // The limit is tested once per input and each input runs in three contexts, so the list can
    // end with up to 22 entries.
    for (int i = 0; i < 30000 && failures.size() < 20; ++i) {
        std::string input(schemes[pick_scheme(random)]);
        for (int n = length(random); n > 0; --n)
            input += tokens[pick_token(random)];
        // The cast gives all three elements one type; a plain nullptr would stop the list's type
        // from being deduced.
        for (Url const* context : {static_cast<Url const*>(nullptr), &*base, &*file_base}) {
            auto const first = parse_url(input, context);
            // Rejection is fine for random input; only accepted URLs have something to check.
            if (!first)
                continue;
            auto const href = first->href();
            auto const second = parse_url(href);
            // Only the text is compared here, not the members as in reparse_problem. The second
            // parse gets no base, since a serialisation must stand by itself.
            if (!second || second->href() != href)
                failures.push_back(shown(input) + " gave " + shown(href) + ", which reparses to "
                    + (second ? shown(second->href()) : "failure"));
        }
    }
    // This string hides the report function for the rest of the test.
    std::string report;
    for (auto const& failure : failures)
        report += failure + "\n";
    EXPECT_TRUE(failures.empty()) << report;
}

} // namespace
} // namespace tessarine
