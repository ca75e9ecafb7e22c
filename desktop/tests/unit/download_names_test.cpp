// The names downloads are saved under. Plain logic; no display needed.

#include "platform/download_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

TEST(download_names, numbered_candidates_put_the_number_before_the_extension)
{
    struct Row {
        const char* name;
        int n;
        const char* expected;
    };
    // Number 0 leaves the name as it is. Otherwise the number goes before the last dot, so "a.b.c"
    // gives "a.b (1).c", but ".tar.gz" counts as one extension. A dot at the very start or end
    // begins no extension, and a number already in the name is kept as plain text.
    const Row rows[] = {
        { "report.csv", 0, "report.csv" },
        { "report.csv", 1, "report (1).csv" },
        { "report.csv", 12, "report (12).csv" },
        { "backup.tar.gz", 2, "backup (2).tar.gz" },
        { "notes", 1, "notes (1)" },
        { ".profile", 1, ".profile (1)" },
        { "trailing.", 1, "trailing. (1)" },
        { "a.b.c", 1, "a.b (1).c" },
        { "my file (1).txt", 1, "my file (1) (1).txt" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " #" + std::to_string(row.n));
        EXPECT_EQ(numbered_file_name(row.name, row.n), row.expected);
    }
}

TEST(download_names, suggested_names_become_one_harmless_file_name)
{
    struct Row {
        const char* suggested;
        const char* expected;
    };
    // Only what follows the last slash counts, so "a/" leaves nothing and falls back to
    // "download". Control characters are dropped, not replaced, and a leading dot survives, as in
    // ".bashrc".
    const Row rows[] = {
        { "report.csv", "report.csv" },
        { "../../.bashrc", ".bashrc" },
        { "dir/sub/file.txt", "file.txt" },
        { "", "download" },
        { "..", "download" },
        { ".", "download" },
        { "a/", "download" },
        { "   ", "download" },
        { "tab\there\n.txt", "tabhere.txt" },
        { "Ünïcödé.pdf", "Ünïcödé.pdf" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.suggested);
        EXPECT_EQ(download_file_name(row.suggested), row.expected);
    }
}

TEST(download_names, long_names_are_cut_on_a_character_boundary_keeping_the_extension)
{
    // The stem is 150 times two bytes, so with ".pdf" the name is 304 bytes and has to be cut.
    std::string long_stem;
    for (int i = 0; i < 150; ++i)
        long_stem += "é"; // two bytes each
    std::string name = download_file_name(long_stem + ".pdf");
    EXPECT_LE(name.size(), 200u);
    // Half a character before the extension would fail here, as both bytes of the "é" must be
    // present.
    EXPECT_TRUE(name.ends_with("é.pdf")) << name;
    // A number still fits in a file name's 255 bytes.
    EXPECT_LE(numbered_file_name(name, 9999).size(), 255u);
}

TEST(download_names, a_page_title_becomes_the_name_a_printed_page_is_offered_under)
{
    struct Row {
        const char* title;
        const char* expected;
    };
    // Unlike a suggested download name, a title keeps the text before a slash and turns the slash
    // into a dash. Leading dots and spaces then go, so "../../etc/passwd" gives "-..-etc-passwd".
    const Row rows[] = {
        { "Quarterly report", "Quarterly report" },
        { "Invoices 2026/12", "Invoices 2026-12" },
        { "../../etc/passwd", "-..-etc-passwd" },
        { ".bashrc", "bashrc" },
        { "  . hidden ", "hidden" },
        { "tab\there", "tabhere" },
        { "Ünïcödé", "Ünïcödé" },
        { "", "Tessarine" },
        { "   ", "Tessarine" },
        { "..", "Tessarine" },
        { "\n\t", "Tessarine" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.title);
        EXPECT_EQ(printed_file_name(row.title), row.expected);
    }
    // A long title still leaves room for the extension the printer adds.
    std::string long_title(400, 'x');
    EXPECT_LE(printed_file_name(long_title).size(), 200u);
}

} // namespace
} // namespace tessarine
