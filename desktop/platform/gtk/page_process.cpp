#include "platform/gtk/page_process.h"

namespace tessarine::gtk {

namespace {

constexpr const char* k_process_swap_feature = "ProcessSwapOnCrossSiteNavigation";

} // namespace

void keep_one_page_process(WebKitWebView* view)
{
    // The start page (the app's own scheme) and the service's page are two
    // sites, so WebKit would start a new web process for the move, sandbox
    // and all, while the start page shows, and keep the old one for going
    // back. A core service slow to announce itself would make the user wait
    // for that start on top of its own. The window's page only ever moves
    // between these two, and the start page holds nothing to keep from the
    // service's, so there is nothing for a second process to separate.
    // Frames of other sites share the page's process either way.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), k_process_swap_feature) == 0)
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

} // namespace tessarine::gtk
