/*
 * Covers UTF-8 validation of whole texts, validation in pieces, and trimming of Unicode white
 * space. One table of byte strings feeds both validation tests, so the streaming validator and the
 * whole-text function are held to the same verdicts. Separate cases fix which offset is reported
 * for a bad byte and which characters count as white space.
 */
#include "base/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

struct Utf8Row {
    const char* name;
    std::string bytes;
    bool valid;
};

std::vector<Utf8Row> utf8_rows()
{
    // Forty letters fill at least one block of 8, 16 or 32 bytes, so a validator that skips ASCII
    // in such blocks meets the interesting bytes after a skip.
    std::string ascii_run(40, 'a');
    // The row of smallest and largest characters holds U+0080, U+07FF, U+0800, U+FFFF, U+10000 and
    // U+10FFFF. The overlong C0 AF would decode to 0x2F, a slash that one byte can hold.
    return {
        { "empty", "", true },
        { "ascii", "listening on port 4000", true },
        { "two, three and four byte characters", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\x80", true },
        { "smallest and largest of each length", "\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", true },
        { "last characters before and after the surrogates", "\xED\x9F\xBF\xEE\x80\x80", true },
        { "overlong two bytes", "\xC0\xAF", false },
        { "overlong two bytes with C1", "\xC1\xBF", false },
        { "overlong three bytes", "\xE0\x80\xAF", false },
        { "overlong four bytes", "\xF0\x80\x80\xAF", false },
        { "high surrogate", "\xED\xA0\x80", false },
        { "low surrogate", "\xED\xBF\xBF", false },
        { "above U+10FFFF", "\xF4\x90\x80\x80", false },
        { "lead byte F5", "\xF5\x80\x80\x80", false },
        { "byte FF", "\xFF", false },
        { "stray continuation byte", "a\x80" "b", false },
        { "sequence cut by ASCII", "\xE2\x82" "A", false },
        { "sequence cut by the end", "abc\xE2\x82", false },
        { "bad byte after long ASCII runs", ascii_run + "\xFF" + ascii_run, false },
        { "four-byte character after long ASCII runs", ascii_run + "\xF0\x9F\x98\x80" + ascii_run, true },
        { "sequence cut by the end after long ASCII runs", ascii_run + "\xF0\x9F\x98", false },
    };
}

TEST(utf8, validates_whole_texts)
{
    for (const auto& row : utf8_rows()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(is_valid_utf8(row.bytes), row.valid);
    }
}

// The line splitter checks a skipped line in whatever pieces the reads return, so a split
// at any byte must give the same verdict as the whole text.
TEST(utf8, streaming_verdict_does_not_depend_on_where_the_text_is_split)
{
    for (const auto& row : utf8_rows()) {
        SCOPED_TRACE(row.name);
        std::string_view bytes = row.bytes;
        for (std::size_t split = 0; split <= bytes.size(); ++split) {
            SCOPED_TRACE(split);
            // The validator remembers an unfinished sequence between calls, so each split needs a
            // new one.
            Utf8Validator validator;
            // A cut sequence such as E2 82 at the end is no error for feed, as more bytes could
            // follow; only at_boundary shows that the text is incomplete. Splits at 0 and at the
            // full size also feed an empty piece.
            bool valid = validator.feed(bytes.substr(0, split)) == Utf8Validator::valid
                && validator.feed(bytes.substr(split)) == Utf8Validator::valid
                && validator.at_boundary();
            EXPECT_EQ(valid, row.valid);
        }
    }
}

TEST(utf8, reports_the_offset_of_the_first_bad_byte)
{
    Utf8Validator validator;
    // The x's fill offsets 0 to 32 and the sequence starts at 33, but the reported byte is the
    // newline at 35 that breaks it, not the lead byte.
    EXPECT_EQ(validator.feed(std::string(33, 'x') + "\xE2\x82\n"), 35u);

    Utf8Validator split;
    EXPECT_EQ(split.feed("ok \xF0\x9F"), Utf8Validator::valid);
    EXPECT_FALSE(split.at_boundary());
    // The offset counts within this piece: 0x98 at 0 rightly continues the earlier sequence, and
    // the letter at 1 breaks it.
    EXPECT_EQ(split.feed("\x98"
                         "A"),
        1u);
}

TEST(utf8, trims_every_unicode_white_space_character_and_nothing_else)
{
    const std::string white_space[] = {
        "\t", "\n", "\v", "\f", "\r", " ",
        "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80",
        "\xE2\x80\x80", "\xE2\x80\x85", "\xE2\x80\x8A",
        "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
    };
    for (const auto& space : white_space) {
        SCOPED_TRACE(::testing::PrintToString(space));
        EXPECT_EQ(trim_unicode_whitespace(space + "{}" + space), "{}");
        EXPECT_EQ(trim_unicode_whitespace(space + space), "");
        // White space between other characters must survive.
        EXPECT_EQ(trim_unicode_whitespace("a" + space + "b"), "a" + space + "b");
    }

    struct Row {
        const char* name;
        std::string kept;
    };
    // Several of these end in the same bytes as a white space character, so trimming from the end
    // must recognise whole characters: E0 A6 85 is not U+0085, which is C2 85.
    const Row not_white_space[] = {
        { "zero width space U+200B", "\xE2\x80\x8B" },
        { "byte order mark U+FEFF", "\xEF\xBB\xBF" },
        { "Mongolian vowel separator U+180E", "\xE1\xA0\x8E" },
        { "word joiner U+2060", "\xE2\x81\xA0" },
        { "NUL", std::string(1, '\0') },
        { "U+001C", "\x1C" },
        { "U+0985, ending in the byte of U+0085", "\xE0\xA6\x85" },
        { "U+4000, ending in the bytes of U+3000", "\xE4\x80\x80" },
        { "U+00E0, whose lead byte is not C2", "\xC3\xA0" },
    };
    for (const auto& row : not_white_space) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(trim_unicode_whitespace(row.kept), row.kept);
        // The outer spaces go, and trimming then has to stop at the kept character on both sides.
        EXPECT_EQ(trim_unicode_whitespace(" " + row.kept + "x" + row.kept + " "), row.kept + "x" + row.kept);
    }
    EXPECT_EQ(trim_unicode_whitespace(""), "");
}

} // namespace
} // namespace tessarine
