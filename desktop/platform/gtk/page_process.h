#pragma once

#include <webkit/webkit.h>

namespace tessarine::gtk {

// Keeps the window's page in the web process that showed the start page
// when it moves on to the core service's page, rather than starting a new
// one for the service's site.
void keep_one_page_process(WebKitWebView* view);

} // namespace tessarine::gtk
