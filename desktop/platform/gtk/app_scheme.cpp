/*
 * Answers page requests under the app's own URI scheme from content embedded in the program.
 * Registration hands WebKit the handler along with the context, and each later request looks its
 * path up there, expands the Brotli data and replies from memory. The two URI helpers build such
 * addresses and recognise them.
 */
#include "platform/gtk/app_scheme.h"

#include "loading/embedded_content.h"
#include "platform/gtk/gobject_ptr.h"
#include "platform/start_page_life.h"

namespace tessarine::gtk {

namespace {

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data)
{
    const auto* context = static_cast<const AppContext*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const EmbeddedAsset* asset = context->find_asset(path ? path : "");
    // Every path that is not embedded gets the start page.
    if (!asset)
        asset = context->find_asset("/index.html");
    // A missing start page and failed decompression both end up as an error in body, so one branch
    // below fails the request for either.
    auto body = asset ? expand_brotli(asset->brotli) : Result<std::string>(Error::text("no start page is embedded"));
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, body.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto size = static_cast<gint64>(body->size());
    // g_bytes_new copies the expanded text: WebKit may still be reading the stream after body is
    // gone.
    GBytes* bytes = g_bytes_new(body->data(), body->size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(asset->mime_type).c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

std::string app_page_uri(std::string_view page)
{
    // The page goes in without a leading slash: "index.html" ends in "://localhost/index.html",
    // whose path is "/index.html".
    return std::string(k_app_scheme) + "://localhost/" + std::string(page);
}

bool is_app_page_uri(const char* uri)
{
    // A view that has loaded nothing has a null URI, from which no string_view may be made.
    return uri && tessarine::is_app_page_uri(std::string_view(uri));
}

void register_app_scheme(WebKitWebContext* web_context, const AppContext& context)
{
    webkit_web_context_register_uri_scheme(web_context, k_app_scheme, serve_app_scheme, const_cast<AppContext*>(&context), nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    // Secure and local: the start page is a secure context, and pages from
    // the network can neither load nor navigate to the app's own pages.
    webkit_security_manager_register_uri_scheme_as_secure(security, k_app_scheme);
    webkit_security_manager_register_uri_scheme_as_local(security, k_app_scheme);
}

} // namespace tessarine::gtk
