#pragma once

// Texts for the desktop's notification service. A page's notice is plain
// text, whatever it contains. A service that announces "body-markup" reads
// the body as a small subset of XML (bold, links, images), so there the
// body is escaped and shows exactly as written; a service without it shows
// the body as it comes. The summary is plain text for every service.

#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class NoticeBodyFormat {
    PlainText,
    Markup,
};

// Whether a service with these capabilities (GetCapabilities) reads markup.
NoticeBodyFormat notice_body_format(const std::vector<std::string>& capabilities);

// `text` as a body that the service shows as that very text.
std::string notice_body(std::string_view text, NoticeBodyFormat format);

} // namespace tessarine
