/*
 * Pins down how text becomes a quoted JSON string and how that literal is placed in the script
 * that sets the status element. A table holds readable cases, a sweep compares one huge literal
 * with an independently built one, and the last test covers invalid UTF-8, which has no literal
 * and leaves the script with an empty string.
 */
#include "base/utf8.h"
#include "loading/status_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tessarine {
namespace {

TEST(json_string_literal, follows_the_encoding_rules_exactly)
{
    struct Row {
        const char* name;
        std::string text;
        std::string literal;
    };
    // The explicit length 5 keeps the leading NUL, which would otherwise end the string. Literals
    // are split before letters such as "e" because a hex escape takes in every hex digit that
    // follows it.
    const Row rows[] = {
        { "quote", R"(say "hi")", R"("say \"hi\"")" },
        { "backslash", R"(C:\dir)", R"("C:\\dir")" },
        { "short escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")" },
        { "other controls in lower-case hex", std::string("\0\x01\x0B\x1B\x1F", 5), R"("\u0000\u0001\u000b\u001b\u001f")" },
        { "slash unchanged", "a/b</c", R"("a/b</c")" },
        { "U+007F unchanged", "\x7F", "\"\x7F\"" },
        { "non-ASCII letters unchanged", "Gr\xC3\xBC\xC3\x9F" "e, \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1", "\"Gr\xC3\xBC\xC3\x9F" "e, \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1\"" },
        { "emoji unchanged", "\xF0\x9F\x9A\x80", "\"\xF0\x9F\x9A\x80\"" },
        { "U+2028 and U+2029 unchanged", "a\xE2\x80\xA8" "b\xE2\x80\xA9", "\"a\xE2\x80\xA8" "b\xE2\x80\xA9\"" },
        { "markup unchanged", "<b>bold</b> & <script>x()</script>", R"("<b>bold</b> & <script>x()</script>")" },
        { "empty text", "", R"("")" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(json_string_literal(row.text), row.literal);
        EXPECT_EQ(status_script(row.text), "document.getElementById('status').textContent = " + row.literal + ";");
    }
}

// The library's writer, not ours, does the escaping: check it against the
// rules for every Unicode scalar value, not only the interesting ones.
TEST(json_string_literal, every_scalar_value_follows_the_rules)
{
    std::string text;
    std::string expected = "\"";
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates have no valid UTF-8 form, and a single one would turn the whole text into a
        // failure.
        if (c >= 0xD800 && c <= 0xDFFF)
            continue;
        append_utf8(text, c);
        switch (c) {
        case '"': expected += R"(\")"; break;
        case '\\': expected += R"(\\)"; break;
        case '\b': expected += R"(\b)"; break;
        case '\t': expected += R"(\t)"; break;
        case '\n': expected += R"(\n)"; break;
        case '\f': expected += R"(\f)"; break;
        case '\r': expected += R"(\r)"; break;
        default:
            if (c < 0x20) {
                expected += "\\u00";
                expected += "0123456789abcdef"[c >> 4];
                expected += "0123456789abcdef"[c & 0xF];
            } else {
                append_utf8(expected, c);
            }
        }
    }
    expected += "\"";

    auto literal = json_string_literal(text);
    ASSERT_TRUE(literal.has_value());
    // With both ends given, mismatch stops at the end of the shorter string, so the offset is also
    // valid for substr when one is a prefix of the other.
    auto [differs, _] = std::mismatch(literal->begin(), literal->end(), expected.begin(), expected.end());
    // Comparing inside EXPECT_TRUE keeps two strings of over four megabytes out of the failure
    // message; 16 bytes from the first difference are shown.
    EXPECT_TRUE(*literal == expected) << "first difference at byte " << (differs - literal->begin()) << ": "
                                      << ::testing::PrintToString(literal->substr(differs - literal->begin(), 16));
}

TEST(json_string_literal, text_that_is_not_utf8_becomes_the_empty_literal)
{
    // In order: a byte that never occurs in UTF-8, a sequence cut by the end, an encoded surrogate
    // and an overlong slash.
    const std::string invalid[] = { "\xFF", "ok \xC3", "\xED\xA0\x80", "\xC0\xAF" };
    for (const auto& text : invalid) {
        SCOPED_TRACE(::testing::PrintToString(text));
        EXPECT_EQ(json_string_literal(text), std::nullopt);
        EXPECT_EQ(status_script(text), R"(document.getElementById('status').textContent = "";)");
    }
}

} // namespace
} // namespace tessarine
