#include "config/app_context.h"
#include "loading/embedded_content.h"
#include "base/resource_directory.h"
#include "support/test_paths.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(version, parses_semantic_versions_and_rejects_malformed_ones)
{
    struct Row {
        const char* text;
        bool ok;
        SemanticVersion expected;
    };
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
        ASSERT_EQ(version.ok(), row.ok);
        if (row.ok) {
            EXPECT_EQ(version.value(), row.expected);
        }
    }
}

TEST(context, carries_identity_window_and_package_information)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok()) << context.error().message;
    const auto& config = context->config;
    EXPECT_EQ(config.product_name, "Tessarine");
    EXPECT_EQ(config.identifier, "com.corvane.tessarine");
    ASSERT_EQ(config.windows.size(), 1u);
    const auto& main_window = config.windows[0];
    EXPECT_EQ(main_window.label, "main");
    EXPECT_EQ(main_window.url, "index.html");
    EXPECT_EQ(main_window.title, "Tessarine");
    EXPECT_EQ(main_window.width, 1280);
    EXPECT_EQ(main_window.height, 820);
    EXPECT_EQ(main_window.min_width, 900);
    EXPECT_EQ(main_window.min_height, 600);
    EXPECT_EQ(context->package.version, (SemanticVersion { 0, 2, 1, "", "" }));
    EXPECT_EQ(context->package.package_name, "tessarine-desktop");
    EXPECT_EQ(context->default_window_icon.width, 32);
    EXPECT_EQ(context->default_window_icon.rgba.size(), 4096u);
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
    EXPECT_LT(page->brotli.size(), source.size());
}

TEST(embedded_content, corrupt_or_truncated_brotli_is_an_error)
{
    auto context = make_context();
    ASSERT_TRUE(context.ok());
    auto stored = context->find_asset("/index.html")->brotli;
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
