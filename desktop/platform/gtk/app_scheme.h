#pragma once

#include "config/app_context.h"

#include <string>
#include <string_view>

#include <webkit/webkit.h>

namespace tessarine::gtk {


// "tessarine://localhost/<page>": where the application's own pages live.
std::string app_page_uri(std::string_view page);
bool is_app_page_uri(const char* uri);

// Serves the embedded content under the app's scheme, registered as secure
// and local. The context must outlive the web context (it lives for the
// whole process).
void register_app_scheme(WebKitWebContext* web_context, const AppContext& context);

} // namespace tessarine::gtk
