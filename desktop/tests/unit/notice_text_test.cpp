#include "platform/notice_text.h"

#include <gtest/gtest.h>

using tessarine::notice_body;
using tessarine::notice_body_format;
using tessarine::NoticeBodyFormat;

TEST(notice_text, a_body_shows_as_written_on_either_kind_of_service)
{
    struct Row {
        const char* text;
        const char* for_markup;
    };
    const Row rows[] = {
        { "All changes are saved", "All changes are saved" },
        { R"(<img src="file:///etc/passwd">)", R"(&lt;img src="file:///etc/passwd"&gt;)" },
        { "<b>bold</b> & <a href=\"https://example.com/\">link</a>",
            "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=\"https://example.com/\"&gt;link&lt;/a&gt;" },
        { "&amp; is already an entity", "&amp;amp; is already an entity" },
        { "Größe ≥ 5 'quoted'", "Größe ≥ 5 'quoted'" },
        { "", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(notice_body(row.text, NoticeBodyFormat::Markup), row.for_markup);
        EXPECT_EQ(notice_body(row.text, NoticeBodyFormat::PlainText), row.text);
    }
}

TEST(notice_text, only_body_markup_makes_a_service_read_markup)
{
    struct Row {
        std::vector<std::string> capabilities;
        NoticeBodyFormat expected;
    };
    const Row rows[] = {
        { {}, NoticeBodyFormat::PlainText },
        { { "actions", "body" }, NoticeBodyFormat::PlainText },
        { { "actions", "body", "body-markup", "body-hyperlinks" }, NoticeBodyFormat::Markup },
        { { "body-markup" }, NoticeBodyFormat::Markup },
        { { "body-hyperlinks", "body-images" }, NoticeBodyFormat::PlainText },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.capabilities));
        EXPECT_EQ(notice_body_format(row.capabilities), row.expected);
    }
}
