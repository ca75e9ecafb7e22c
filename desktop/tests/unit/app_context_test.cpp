/*
 * Checks version parsing, the resource folder's path and the content built into the application.
 * The icon and the start page are compared with their source files, found through
 * TESSARINE_TEST_SOURCE_DIR, so the source tree must be there when the tests run. Each test that
 * needs a context makes its own and asserts that it succeeded before reading from it.
 */
#include "config/app_context.h"
#include "loading/embedded_content.h"
#include "base/resource_directory.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <vector>

namespace tessarine {
namespace {

TEST(version, parses_semantic_versions_and_rejects_malformed_ones)
{
    struct Row {
        const char* text;
        bool ok;
        SemanticVersion expected;
    };
    // A number with a leading zero is refused, both in the core ("01.2.3") and as a numeric
    // pre-release part ("1.2.3-01"), and a hyphen must have something after it.
    const Row rows[] = {
        { "0.2.1", true, { 0, 2, 1, "", "" } },
        { "10.20.30", true, { 10, 20, 30, "", "" } },
        { "1.0.0-rc.1+build.5", true, { 1, 0, 0, "rc.1", "build.5" } },
        { "1.2", false, {} },
        { "1.2.3.4", false, {} },
        { "01.2.3", false, {} },
        { "1.2.x", false, {} },
        { "1.2.3-", false, {} },
        { "1.2.3-01", false, {} },
        { "", false, {} },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        auto version = parse_semantic_version(row.text);
        // An assertion, because value() below may be read only when parsing succeeded.
        ASSERT_EQ(version.ok(), row.ok);
        if (row.ok) {
            EXPECT_EQ(version.value(), row.expected);
        }
    }
}

// The icon is converted into the build from the project's own file; a
// conversion that garbles the pixels shows here, checked against the file
// itself.
TEST(context, window_icon_comes_from_the_project_file)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok()) << context.error().message;

    png_image png {};
    // libpng wants the structure zeroed and its version set before the read begins.
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, TESSARINE_TEST_SOURCE_DIR "/../icons/32x32.png"));
    // Set between the two calls: the first fills in the file's own format, and the buffer size and
    // the decoded pixels both follow from this one. At four bytes a pixel, 32 by 32 pixels take
    // 4096 bytes.
    png.format = PNG_FORMAT_RGBA;
    std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr));
    const auto& icon = context->default_window_icon;
    EXPECT_EQ(icon.width, static_cast<int>(png.width));
    EXPECT_EQ(icon.height, static_cast<int>(png.height));
    // With both ends given, a difference in length fails too, instead of reading past the shorter
    // buffer.
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), pixels.begin(), pixels.end()));

    // One window, `main`, that its own minimum size fits into.
    ASSERT_EQ(context->config.windows.size(), 1u);
    const auto& main_window = context->config.windows[0];
    EXPECT_EQ(main_window.label, "main");
    EXPECT_LE(main_window.min_width, main_window.width);
    EXPECT_LE(main_window.min_height, main_window.height);
}

TEST(embedded_content, start_page_expands_to_the_source_byte_for_byte)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok());
    const EmbeddedAsset* page = context->find_asset("/index.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(context->assets.size(), 1u);
    EXPECT_EQ(page->mime_type, "text/html; charset=utf-8");
    auto expanded = expand_brotli(page->brotli);
    ASSERT_TRUE(expanded.ok()) << expanded.error().message;
    std::string source = test::read_file(TESSARINE_TEST_SOURCE_DIR "/../loading/index.html");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(expanded.value(), source);
    // Equal content alone would not show that the page is stored compressed.
    EXPECT_LT(page->brotli.size(), source.size());
}

TEST(embedded_content, corrupt_or_truncated_brotli_is_an_error)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok());
    auto stored = context->find_asset("/index.html")->brotli;
    // Half a stream may decode without fault as far as it goes. It must still be an error, or a
    // cut-off page would be shown as whole.
    EXPECT_FALSE(expand_brotli(stored.first(stored.size() / 2)).ok());
    const unsigned char garbage[] = { 0xff, 0xff, 0xff, 0xff, 0x00 };
    EXPECT_FALSE(expand_brotli(garbage).ok());
}

TEST(resource_directory, is_lib_tessarine_beside_the_executables_directory)
{
    struct Row {
        const char* executable;
        const char* expected;
    };
    // The last part of the path is replaced as text and the ".." stays unresolved. For
    // "/tessarine" nothing is left before the slash, so the result starts with "/..".
    const Row rows[] = {
        { "/opt/Tessarine/bin/tessarine", "/opt/Tessarine/bin/../lib/tessarine" },
        { "/tessarine", "/../lib/tessarine" },
        { "/usr/bin/tessarine", "/usr/bin/../lib/tessarine" },
        { "/a b/ünï/bin/tessarine", "/a b/ünï/bin/../lib/tessarine" },
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.executable);
        EXPECT_EQ(resource_directory_for_executable(row.executable), row.expected);
    }
}

} // namespace
} // namespace tessarine
