/*
 * Picks the body format from the service's capabilities and escapes the body where it would be
 * read as markup.
 */
#include "platform/notice_text.h"

#include <algorithm>

namespace tessarine {

NoticeBodyFormat notice_body_format(const std::vector<std::string>& capabilities)
{
    bool markup = std::find(capabilities.begin(), capabilities.end(), "body-markup") != capabilities.end();
    return markup ? NoticeBodyFormat::Markup : NoticeBodyFormat::PlainText;
}

std::string notice_body(std::string_view text, NoticeBodyFormat format)
{
    if (format == NoticeBodyFormat::PlainText)
        return std::string(text);
    std::string escaped;
    escaped.reserve(text.size());
    // One pass over the input, so the '&' of an escape just written is not escaped again: "a<b"
    // becomes "a&lt;b", and a literal "&lt;" becomes "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&':
            escaped += "&amp;";
            break;
        case '<':
            escaped += "&lt;";
            break;
        case '>':
            escaped += "&gt;";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace tessarine
